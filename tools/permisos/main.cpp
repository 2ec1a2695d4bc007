// mf-permisos DATOS SALIDA.cpp: turns the permission data into the catalogue and the resolved page grant,
// as tables in a generated source file (nothing is resolved at run time).
//
// Data lines ("#" starts a comment):
//   area AREA: OP OP ...          the operations of "core:AREA"; each gets "allow-" and "deny-" rules
//   defecto AREA: MEMBER ...      the members of the area's default set, in order ("core" for the root set)
//   concede WINDOW ORIGIN: PERMISSION ...   a grant of permissions to a window label, for origin "local"
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Area {
  std::vector<std::string> operaciones;
  std::vector<std::string> defecto;
  bool con_defecto = false;
};

struct Entrada {
  std::string ventana;
};

std::string guiones(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

std::vector<std::string> palabras(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

[[noreturn]] void morir(const std::string& m) {
  fmt::print(stderr, "mf-permisos: {}\n", m);
  std::exit(1);
}

std::string lit(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) morir("uso: mf-permisos DATOS SALIDA.cpp");
  std::ifstream f(argv[1]);
  if (!f) morir(fmt::format("no se pudo leer «{}»", argv[1]));

  std::map<std::string, Area> areas;  // by catalogue key ("core", "core:window", ...)
  areas["core"];
  struct Concesion {
    std::string ventana;
    std::vector<std::string> permisos;
  };
  std::vector<Concesion> concesiones;

  int n = 0;
  for (std::string linea; std::getline(f, linea);) {
    ++n;
    if (auto h = linea.find('#'); h != std::string::npos) linea.erase(h);
    auto dos = linea.find(':');
    auto cabeza = palabras(linea.substr(0, dos == std::string::npos ? linea.size() : dos));
    if (cabeza.empty()) continue;
    if (dos == std::string::npos) morir(fmt::format("línea {}: falta «:»", n));
    auto resto = palabras(linea.substr(dos + 1));
    if (cabeza[0] == "area" && cabeza.size() == 2) {
      auto& a = areas["core:" + cabeza[1]];
      a.operaciones.insert(a.operaciones.end(), resto.begin(), resto.end());
    } else if (cabeza[0] == "defecto" && cabeza.size() == 2) {
      auto& a = areas[cabeza[1] == "core" ? "core" : "core:" + cabeza[1]];
      a.con_defecto = true;
      a.defecto.insert(a.defecto.end(), resto.begin(), resto.end());
    } else if (cabeza[0] == "concede" && cabeza.size() == 3 && cabeza[2] == "local") {
      concesiones.push_back({cabeza[1], resto});
    } else {
      morir(fmt::format("línea {}: no se entiende", n));
    }
  }

  // Check every default member names a rule (or, for the root set, a default set) that exists.
  for (auto& [clave, a] : areas) {
    std::set<std::string> ops(a.operaciones.begin(), a.operaciones.end());
    if (ops.size() != a.operaciones.size()) morir(fmt::format("operación repetida en {}", clave));
    for (auto& m : a.defecto) {
      if (clave == "core") {
        if (!m.ends_with(":default") || !areas.count(m.substr(0, m.size() - 8)))
          morir(fmt::format("conjunto desconocido {}", m));
      } else if (!m.starts_with("allow-") ||
                 std::none_of(ops.begin(), ops.end(), [&](auto& o) { return "allow-" + guiones(o) == m; })) {
        morir(fmt::format("regla desconocida {} en {}", m, clave));
      }
    }
  }

  // Resolve the grant: permission -> rules -> operations -> keys "plugin:AREA|OP".
  std::map<std::string, std::vector<Entrada>> permitidos, denegados;
  auto operacion_de_regla = [&](const Area& a, const std::string& regla) -> std::string {
    for (auto& o : a.operaciones)
      if (regla == "allow-" + guiones(o) || regla == "deny-" + guiones(o)) return o;
    return {};
  };
  std::function<void(const std::string&, const std::string&, int)> resolver =
      [&](const std::string& permiso, const std::string& ventana, int prof) {
        if (prof > 8) morir("permisos en ciclo");
        auto p = permiso.rfind(':');
        if (p == std::string::npos) morir(fmt::format("permiso sin área: {}", permiso));
        std::string clave = permiso.substr(0, p), nombre = permiso.substr(p + 1);
        auto it = areas.find(clave);
        if (it == areas.end()) morir(fmt::format("área desconocida: {}", permiso));
        const Area& a = it->second;
        if (nombre == "default") {
          if (!a.con_defecto) morir(fmt::format("sin conjunto por defecto: {}", permiso));
          for (auto& m : a.defecto) resolver(clave == "core" ? m : clave + ":" + m, ventana, prof + 1);
          return;
        }
        std::string op = operacion_de_regla(a, nombre);
        if (op.empty()) morir(fmt::format("regla desconocida: {}", permiso));
        std::string comando = "plugin:" + clave.substr(5) + "|" + op;
        (nombre.starts_with("allow-") ? permitidos : denegados)[comando].push_back({ventana});
      };
  for (auto& c : concesiones)
    for (auto& p : c.permisos) resolver(p, c.ventana, 0);

  // ---- Output ----
  std::ostringstream o;
  o << "// Generated by mf-permisos from the permission data. Do not edit.\n"
       "#include <string_view>\n\n#include \"mf/framework/permisos.hpp\"\n\n"
       "namespace {\n\nusing namespace mf::framework;\nusing sv = std::string_view;\n\n";
  int total_ops = 0;
  int ia = 0;
  for (auto& [clave, a] : areas) {
    // Rules sorted by identifier, as the catalogue keeps them.
    std::map<std::string, std::pair<std::string, bool>> reglas;
    for (auto& op : a.operaciones) {
      reglas["allow-" + guiones(op)] = {op, true};
      reglas["deny-" + guiones(op)] = {op, false};
    }
    total_ops += static_cast<int>(a.operaciones.size());
    for (auto& op : a.operaciones) o << "constexpr sv op" << ia << "_" << op << "[] = {" << lit(op) << "};\n";
    o << "constexpr ReglaAcceso reglas" << ia << "[] = {\n";
    for (auto& [id, r] : reglas) {
      std::string lista = "{op" + std::to_string(ia) + "_" + r.first + ", 1}";
      o << "    {" << lit(id) << ", " << (r.second ? lista : "{}") << ", " << (r.second ? "{}" : lista) << "},\n";
    }
    o << "    {\"\", {}, {}},  // end\n};\n";
    o << "constexpr sv miembros" << ia << "[] = {";
    for (auto& m : a.defecto) o << lit(m) << ", ";
    o << "\"\"};\n\n";
    ++ia;
  }
  o << "constexpr ReglasArea areas[] = {\n";
  ia = 0;
  for (auto& [clave, a] : areas) {
    o << "    {" << lit(clave) << ", ";
    if (a.con_defecto)
      o << "ConjuntoReglas{\"default\", \"\", {miembros" << ia << ", " << a.defecto.size() << "}}";
    else
      o << "std::nullopt";
    o << ", {reglas" << ia << ", " << a.operaciones.size() * 2 << "}},\n";
    ++ia;
  }
  o << "};\n\n";

  std::set<std::string> ventanas;
  for (auto& c : concesiones) ventanas.insert(c.ventana);
  for (auto& v : ventanas) o << "constexpr sv ventana_" << v << "[] = {" << lit(v) << "};\n";
  auto tabla = [&](const char* nombre, const std::map<std::string, std::vector<Entrada>>& m) {
    int k = 0;
    for (auto& [cmd, es] : m) {
      o << "constexpr EntradaConcesion " << nombre << "_e" << k++ << "[] = {\n";
      for (auto& e : es) o << "    {{TipoOrigen::local, {}}, {ventana_" << e.ventana << ", 1}, {}},\n";
      o << "};\n";
    }
    o << "constexpr ClaveConcesion " << nombre << "[] = {\n";
    k = 0;
    for (auto& [cmd, es] : m)
      o << "    {" << lit(cmd) << ", {" << nombre << "_e" << k++ << ", " << es.size() << "}},\n";
    o << "    {\"\", {}},  // end\n};\n\n";
  };
  tabla("permitidos", permitidos);
  tabla("denegados", denegados);
  o << "}  // namespace\n\nnamespace mf::generado {\n\n"
    << "// " << areas.size() << " areas, " << total_ops << " operations, " << permitidos.size() << " granted keys.\n"
    << "mf::framework::CatalogoAcceso catalogo_acceso() { return {areas, " << areas.size() << "}; }\n\n"
    << "mf::framework::ConcesionDatos concesion_pagina() {\n  return {{permitidos, " << permitidos.size()
    << "}, {denegados, " << denegados.size() << "}, false};\n}\n\n}  // namespace mf::generado\n";

  std::string temporal = std::string(argv[2]) + ".tmp";
  {
    std::ofstream s(temporal, std::ios::trunc);
    s << o.str();
    if (!s.flush()) morir(fmt::format("no se pudo escribir «{}»", temporal));
  }
  if (std::rename(temporal.c_str(), argv[2]) != 0) morir(fmt::format("no se pudo escribir «{}»", argv[2]));
  return 0;
}
