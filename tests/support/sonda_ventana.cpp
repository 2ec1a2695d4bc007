// Watches the X screen for a window's first paint, the page having no way to know when that happens:
// when a region first shows the amber of the page's primary button, and whether a window region
// showed anything light before. With a program, starts it (the time counts from exec), measures its
// whole process tree's resident memory some seconds after the paint, and ends the tree.
//   mf-sonda-ventana --boton X,Y,W,H [--ventana X,Y,W,H] [--memoria S] [-- programa argumentos...]
// Prints "pintado_ms=<ms> claros=<polls with a light window>" and, with --memoria, " rss_kib=<sum of
// VmRSS> privada_kib=<sum of private pages> procesos=<n>". Exit 1 when nothing is painted in 30 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Reloj = std::chrono::steady_clock;

struct Zona {
  int x = 0, y = 0;
  unsigned ancho = 0, alto = 0;
};

std::optional<Zona> leer_region(const char* s) {
  Zona r;
  if (std::sscanf(s, "%d,%d,%u,%u", &r.x, &r.y, &r.ancho, &r.alto) != 4 || !r.ancho || !r.alto) return std::nullopt;
  return r;
}

// The button's gradient runs from #f2c169 to #e0a94a; its text and border are dark.
bool ambar(unsigned long p) {
  unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  return r >= 0xd0 && g >= 0x98 && g <= 0xd0 && b <= 0x80;
}

bool claro(unsigned long p) { return ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) > 3 * 0xa0; }

// Pixels of the region (rows `filas` of it, all when empty) that pass `prueba`, and how many were seen.
template <class Prueba>
std::pair<unsigned, unsigned> contar(Display* d, const Zona& r, std::vector<unsigned> filas, Prueba prueba) {
  if (filas.empty())
    for (unsigned j = 0; j < r.alto; ++j) filas.push_back(j);
  unsigned n = 0, total = 0;
  for (unsigned j : filas) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), r.x, r.y + static_cast<int>(j), r.ancho, 1, AllPlanes, ZPixmap);
    if (!img) continue;
    for (unsigned i = 0; i < r.ancho; ++i, ++total) n += prueba(XGetPixel(img, static_cast<int>(i), 0));
    XDestroyImage(img);
  }
  return {n, total};
}

int padre_de(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  auto cierre = s.rfind(')');
  if (cierre == std::string::npos) return -1;
  std::istringstream resto(s.substr(cierre + 2));
  char estado = 0;
  int ppid = -1;
  resto >> estado >> ppid;
  return ppid;
}

std::vector<pid_t> arbol(pid_t raiz) {
  std::multimap<int, pid_t> hijos;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto nombre = e.path().filename().string();
    if (nombre.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(nombre);
    hijos.emplace(padre_de(pid), pid);
  }
  std::vector<pid_t> todos{raiz};
  for (std::size_t i = 0; i < todos.size(); ++i) {
    auto [a, b] = hijos.equal_range(todos[i]);
    for (auto it = a; it != b; ++it) todos.push_back(it->second);
  }
  return todos;
}

long campo_kib(const std::string& archivo, const std::string& clave) {
  std::ifstream f(archivo);
  std::string linea;
  while (std::getline(f, linea))
    if (linea.rfind(clave, 0) == 0) return std::strtol(linea.c_str() + clave.size(), nullptr, 10);
  return 0;
}

int uso(const char* yo) {
  std::fprintf(stderr, "uso: %s --boton X,Y,W,H [--ventana X,Y,W,H] [--memoria S] [-- programa argumentos...]\n", yo);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Zona> boton, ventana;
  double memoria = -1;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return uso(argv[0]);
    if (a == "--boton")
      boton = leer_region(argv[++i]);
    else if (a == "--ventana")
      ventana = leer_region(argv[++i]);
    else if (a == "--memoria")
      memoria = std::atof(argv[++i]);
    else
      return uso(argv[0]);
  }
  if (!boton) return uso(argv[0]);
  Display* pantalla = XOpenDisplay(nullptr);
  if (!pantalla) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }

  const auto inicio = Reloj::now();
  pid_t hijo = -1;
  if (i < argc) {
    hijo = fork();
    if (hijo == 0) {
      execvp(argv[i], argv + i);
      std::fprintf(stderr, "exec %s: %s\n", argv[i], std::strerror(errno));
      _exit(127);
    }
  }

  bool pintado = false;
  double ms = 0;
  unsigned claros = 0;
  while (Reloj::now() - inicio < std::chrono::seconds(30)) {
    auto [n, total] = contar(pantalla, *boton, {}, ambar);
    if (total && n * 4 >= total) {  // a quarter of the region: its text takes the rest
      ms = std::chrono::duration<double, std::milli>(Reloj::now() - inicio).count();
      pintado = true;
      break;
    }
    if (ventana) {
      auto [c, vistos] =
          contar(pantalla, *ventana, {ventana->alto / 4, ventana->alto / 2, 3 * ventana->alto / 4}, claro);
      if (vistos && c * 4 >= vistos) ++claros;
    }
    if (hijo > 0 && waitpid(hijo, nullptr, WNOHANG) == hijo) {
      std::fprintf(stderr, "the program ended before painting\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  long rss = 0, privada = 0;
  std::size_t procesos = 0;
  if (pintado && hijo > 0 && memoria >= 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(memoria));
    for (pid_t p : arbol(hijo)) {
      const auto dir = "/proc/" + std::to_string(p);
      rss += campo_kib(dir + "/status", "VmRSS:");
      privada +=
          campo_kib(dir + "/smaps_rollup", "Private_Clean:") + campo_kib(dir + "/smaps_rollup", "Private_Dirty:");
      ++procesos;
    }
  }

  if (hijo > 0) {
    // End the tree: the program first, then whatever of its children outlived it.
    auto restantes = arbol(hijo);
    kill(hijo, SIGTERM);
    for (int k = 0; k < 200 && waitpid(hijo, nullptr, WNOHANG) != hijo; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(hijo, 0) == 0) {
      kill(hijo, SIGKILL);
      waitpid(hijo, nullptr, 0);
    }
    for (pid_t p : restantes)
      if (p != hijo) kill(p, SIGKILL);
  }
  XCloseDisplay(pantalla);

  if (!pintado) {
    std::printf("pintado_ms=timeout claros=%u\n", claros);
    return 1;
  }
  std::printf("pintado_ms=%.0f claros=%u", ms, claros);
  if (memoria >= 0 && hijo > 0) std::printf(" rss_kib=%ld privada_kib=%ld procesos=%zu", rss, privada, procesos);
  std::printf("\n");
  return 0;
}
