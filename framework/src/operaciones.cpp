// The framework operations the page may reach: events (listen, unlisten) and the window.
#include <fmt/format.h>
#include <gtk/gtk.h>

#include "mf/core/formato.hpp"
#include "mf/framework/invoke.hpp"
#include "nucleo.hpp"

namespace mf::framework {

namespace {

// ASCII only and independent of the locale: app:ready/1 passes, while an empty name, a space or a
// dot is refused.
bool nombre_evento_valido(std::string_view e) {
  if (e.empty()) return false;
  for (char c : e)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

void alternar_maximizado(Nucleo& n) {
  // A window that cannot be resized is not maximised either.
  if (!n.ventana || !gtk_window_get_resizable(n.ventana)) return;
  if (gtk_window_is_maximized(n.ventana))
    gtk_window_unmaximize(n.ventana);
  else
    gtk_window_maximize(n.ventana);
}

// Replays the recorded press to the window manager, which takes over the move from there. Button 0
// means that no press has been recorded.
void empezar_arrastre(Nucleo& n) {
  if (!n.ventana || n.pulsacion.boton == 0) return;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(n.ventana));
  // A widget has no GdkWindow until it is realized, and the pointer state below is asked of that
  // window.
  if (!gw) return;
  // Only while the button that pressed is still down: a late call must not start a move on its own.
  GdkSeat* asiento = gdk_display_get_default_seat(gdk_window_get_display(gw));
  GdkModifierType estado{};
  gdk_window_get_device_position(gw, gdk_seat_get_pointer(asiento), nullptr, nullptr, &estado);
  // The button masks are consecutive bits, so button 1 tests GDK_BUTTON1_MASK itself and button 3
  // the bit two places higher.
  if (!(estado & (GDK_BUTTON1_MASK << (n.pulsacion.boton - 1)))) return;
  gtk_window_begin_move_drag(n.ventana, static_cast<gint>(n.pulsacion.boton), n.pulsacion.x, n.pulsacion.y,
                             n.pulsacion.tiempo);
}

}  // namespace

bool operacion(Nucleo& n, std::string_view nombre, Invoke&& inv) {
  if (nombre == "listen") {
    auto evento = inv.texto("event");
    // A rejected call still returns true, since it has been answered; false would tell the caller
    // that the operation is unknown.
    if (!evento) return inv.rechazar(evento.error()), true;
    auto id = inv.texto("handler");
    if (!id) return inv.rechazar(id.error()), true;
    if (!nombre_evento_valido(*evento))
      return inv.rechazar(fmt::format("nombre de evento no válido: «{}»", *evento)), true;
    // The page chooses the id, and listening again with the same id replaces the event stored for
    // it.
    n.oyentes[*id] = *evento;
    inv.responder(cadena_json(*id));
  } else if (nombre == "unlisten") {
    auto id = inv.texto("eventId");
    if (!id) return inv.rechazar(id.error()), true;
    // Erasing an unknown id does nothing, so a repeated unlisten is answered like the first.
    n.oyentes.erase(*id);
    inv.responder("null");
  } else if (nombre == "close") {
    // The reply goes first, because closing may take down the view that waits for it.
    inv.responder("null");
    if (n.ventana) gtk_window_close(n.ventana);
  } else if (nombre == "minimize") {
    if (n.ventana) gtk_window_iconify(n.ventana);
    inv.responder("null");
  } else if (nombre == "start_dragging") {
    empezar_arrastre(n);
    inv.responder("null");
  } else if (nombre == "internal_toggle_maximize" || nombre == "toggle_maximize") {
    alternar_maximizado(n);
    inv.responder("null");
  } else {
    return false;
  }
  return true;
}

}  // namespace mf::framework
