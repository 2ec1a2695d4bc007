// Terms of use, as published on the service's web site. English is the source text;
// the Spanish and Turkish texts are its translations. Constant HTML fragments.
'use strict';

window.TERMINOS = {
  es: `<h2>1. Qué es Marl &amp; Flint</h2>
<p>Marl &amp; Flint es un servidor privado, hecho por aficionados y sin ánimo de lucro, de un juego de rol en línea ya existente («el juego»). No somos el desarrollador ni el editor del juego y no reclamamos ningún derecho sobre su cliente, sus gráficos ni el resto de su propiedad intelectual. <strong>Marl &amp; Flint no está afiliado a la empresa propietaria del juego ni a ninguno de sus licenciatarios, no cuenta con su respaldo y no guarda relación alguna con ellos.</strong></p>
<p>Lo que <em>es</em> nuestro es el software del servidor (el back end, la lógica del mundo del juego y el sitio web), que hemos creado de forma independiente, desde cero, como una implementación en sala limpia. No se ha copiado ningún código del servidor propio del juego; el material obtenido de los programas del propio juego solo ha servido como referencia objetiva para la compatibilidad del protocolo de red y nunca se ha reproducido.</p>
<h2>2. Quién puede registrarse</h2>
<p>Para crear una cuenta debes poder aceptar legalmente estos términos en tu jurisdicción. Si la ley local fija una edad mínima para aceptar condiciones de servicio en línea, confirmas que la cumples.</p>
<h2>3. Tu cuenta</h2>
<p>Eres responsable de las credenciales y de cualquier monedero que uses para acceder a tu cuenta, y de todo lo que se haga con ella. No compartas tu acceso. Si inicias sesión con un monedero, su control sigue siendo tuyo: si lo pierdes, no podemos recuperarlo.</p>
<p>Podemos suspender o cerrar una cuenta que incumpla estos términos, aproveche fallos del software para obtener una ventaja injusta, comercie con dinero real fuera de cualquier mecanismo que ofrezcamos expresamente, maltrate a otros jugadores o intente perturbar el servicio.</p>
<h2>4. Disponibilidad del servicio</h2>
<p>El servicio está en <strong>beta abierta</strong>. No garantizamos que esté siempre disponible, que los datos se conserven ni que las funciones se mantengan sin cambios. Intentaremos avisar antes de cualquier cambio que reinicie o afecte de forma importante al progreso de los personajes.</p>
<h2>5. Sin garantía</h2>
<p>Marl &amp; Flint es un proyecto de aficionados sin una estructura comercial de soporte. El servicio se ofrece tal cual, sin garantía de ningún tipo, ni expresa ni implícita. En la medida en que la ley lo permita, no asumimos ninguna responsabilidad por las pérdidas derivadas de su uso, incluidos el progreso, los objetos o la moneda virtual perdidos.</p>
<h2>6. Cambios en estos términos</h2>
<p>Podemos actualizar estos términos a medida que el proyecto evolucione. Los cambios importantes se indican con una fecha actualizada al principio de la página. Si sigues usando el servicio después de un cambio, lo aceptas.</p>
<h2>7. Contacto</h2>
<p>Las preguntas sobre estos términos se atienden a través de la página de soporte.</p>`,

  en: `<h2>1. What Marl &amp; Flint is</h2>
<p>Marl &amp; Flint is a fan-made, non-commercial private server for an existing online role-playing game (“the game”). We are not the developer or publisher of the game, and we claim no rights in its client, artwork or other intellectual property. <strong>Marl &amp; Flint is not affiliated with, endorsed by or connected to the company that owns the game, or any of its licensees.</strong></p>
<p>What <em>is</em> ours is the server software (the back end, the game-world logic and the web site), which we built independently, from scratch, as a clean-room implementation. No code from the game’s own server was copied; material obtained from the game’s own programs served only as a factual reference for network-protocol compatibility and was never reproduced.</p>
<h2>2. Eligibility</h2>
<p>To create an account you must be able to accept these terms lawfully in your jurisdiction. Where local law sets a minimum age for accepting online terms of service, you confirm that you meet it.</p>
<h2>3. Your account</h2>
<p>You are responsible for the credentials and any wallet you use to reach your account, and for everything done under it. Do not share your login. If you sign in with a wallet, you keep control of it: if it is lost, we cannot recover it.</p>
<p>We may suspend or close an account that breaks these terms, exploits software faults for an unfair advantage, trades for real money outside any mechanism we explicitly provide, abuses other players or tries to disrupt the service.</p>
<h2>4. Service availability</h2>
<p>The service is in <strong>open beta</strong>. We do not guarantee uptime, that data will be kept, or that features will stay unchanged. We will try to give notice before anything that resets or significantly affects character progress.</p>
<h2>5. No warranty</h2>
<p>Marl &amp; Flint is a fan project without a commercial support structure. The service is offered as it is, with no warranty of any kind, express or implied. As far as the law permits, we accept no liability for losses arising from its use, including lost progress, items or virtual currency.</p>
<h2>6. Changes to these terms</h2>
<p>We may update these terms as the project evolves. Material changes are shown with an updated date at the top of the page. If you keep using the service after a change, you accept it.</p>
<h2>7. Contact</h2>
<p>Questions about these terms go through the support page.</p>`,

  tr: `<h2>1. Marl &amp; Flint nedir</h2>
<p>Marl &amp; Flint, var olan bir çevrim içi rol yapma oyununun (“oyun”) hayranlar tarafından yapılmış, ticari olmayan özel bir sunucusudur. Oyunun geliştiricisi ya da yayıncısı değiliz; oyunun istemcisi, görselleri veya diğer fikri mülkiyeti üzerinde hiçbir hak iddia etmiyoruz. <strong>Marl &amp; Flint, oyunun sahibi olan şirketle ya da onun lisans sahipleriyle bağlantılı değildir, onlar tarafından onaylanmamıştır ve onlarla hiçbir ilişkisi yoktur.</strong></p>
<p>Bize ait <em>olan</em>, sunucu yazılımıdır (arka uç, oyun dünyasının mantığı ve web sitesi); bunu bağımsız olarak, sıfırdan, temiz oda yöntemiyle geliştirdik. Oyunun kendi sunucusundan hiçbir kod kopyalanmadı; oyunun kendi programlarından elde edilen materyal yalnızca ağ protokolü uyumluluğu için olgusal bir başvuru olarak kullanıldı ve hiçbir zaman çoğaltılmadı.</p>
<h2>2. Kimler kayıt olabilir</h2>
<p>Hesap oluşturmak için bu koşulları bulunduğun yerin yasalarına göre kabul edebiliyor olmalısın. Yerel yasalar çevrim içi hizmet koşullarını kabul etmek için asgari bir yaş belirliyorsa, bu yaşı karşıladığını onaylarsın.</p>
<h2>3. Hesabın</h2>
<p>Hesabına erişmek için kullandığın kimlik bilgilerinden ve cüzdanlardan, ayrıca hesabında yapılan her şeyden sen sorumlusun. Giriş bilgilerini kimseyle paylaşma. Cüzdanla giriş yapıyorsan cüzdanın denetimi sende kalır: kaybedersen onu kurtaramayız.</p>
<p>Bu koşulları ihlal eden, haksız avantaj elde etmek için yazılım hatalarından yararlanan, açıkça sunduğumuz bir mekanizmanın dışında gerçek parayla ticaret yapan, diğer oyunculara kötü davranan ya da hizmeti aksatmaya çalışan bir hesabı askıya alabilir veya kapatabiliriz.</p>
<h2>4. Hizmetin sürekliliği</h2>
<p>Hizmet <strong>açık beta</strong> aşamasındadır. Kesintisiz çalışmayı, verilerin korunacağını ya da özelliklerin değişmeden kalacağını garanti etmiyoruz. Karakter ilerlemesini sıfırlayan veya önemli ölçüde etkileyen her şeyden önce haber vermeye çalışacağız.</p>
<h2>5. Garanti yoktur</h2>
<p>Marl &amp; Flint, ticari bir destek yapısı olmayan bir hayran projesidir. Hizmet, açık ya da örtük hiçbir garanti verilmeden, olduğu gibi sunulur. Yasaların izin verdiği ölçüde, kaybedilen ilerleme, eşyalar veya sanal para dahil, kullanımından doğan kayıplar için hiçbir sorumluluk kabul etmiyoruz.</p>
<h2>6. Bu koşullardaki değişiklikler</h2>
<p>Proje geliştikçe bu koşulları güncelleyebiliriz. Önemli değişiklikler sayfanın başında güncellenmiş bir tarihle gösterilir. Bir değişiklikten sonra hizmeti kullanmaya devam etmen, değişikliği kabul ettiğin anlamına gelir.</p>
<h2>7. İletişim</h2>
<p>Bu koşullarla ilgili soruların için destek sayfasını kullanabilirsin.</p>`,
};
