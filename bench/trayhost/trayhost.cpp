// A bare XEmbed system tray: it owns the tray selection, embeds every icon
// that asks to dock, and prints on standard output, with CLOCK_MONOTONIC
// nanoseconds, when each icon asked to dock, was mapped and was first drawn.
// The benchmark harness reads these lines to time start-up from the outside,
// so neither app needs a line of code for it.
//
//   ready <ns>
//   dock <window> <pid> <ns>      pid from _NET_WM_PID, 0 when unset
//   map <window> <ns>
//   paint <window> <ns>           first damage that leaves a drawing in the
//                                 icon (not just its background)
//   gone <window> <ns>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// The system tray opcode for a dock request, compared with data32[1] of an incoming message; the
// next constant goes out in the same slot of an _XEMBED message.
constexpr uint32_t kRequestDock = 0;
constexpr uint32_t kEmbeddedNotify = 0;
constexpr uint16_t kIconSide = 24;

volatile sig_atomic_t stopping = 0;

// Seconds are widened before the multiplication, so 2 s and 5 ns give 2000000005 without
// overflowing a narrower type.
long long nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Waits for the server's reply, so each call costs a round trip. The 0 asks for the atom to be
// created if no client has named it yet; a failed reply gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

// Both flags only go from false to true, which limits a docked window to one map line and one
// paint line.
struct Icon {
  xcb_damage_damage_t damage = 0;
  bool mapped = false;
  bool painted = false;
};

// Call start() first and pass events to handle() only if it returned true. dock() fills icons_ and
// a destroy event empties it. The connection is borrowed: main() opens and closes it.
class Tray {
 public:
  Tray(xcb_connection_t* c, xcb_screen_t* screen) : c_(c), screen_(screen) {
    opcode_ = atom(c, "_NET_SYSTEM_TRAY_OPCODE");
    xembed_ = atom(c, "_XEMBED");
    pidAtom_ = atom(c, "_NET_WM_PID");
  }

  bool start() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_damage_id);
    if (!ext || !ext->present) return fail("the X server has no DAMAGE extension");
    // The server assigns extension event numbers at run time, so this one is worked out from the
    // extension's base and cannot be a case constant.
    damageEvent_ = ext->first_event + XCB_DAMAGE_NOTIFY;
    // DAMAGE expects the version exchange before its other requests; the reply itself is not
    // needed.
    std::free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));

    window_ = xcb_generate_id(c_);
    // The values must stand in the order of their mask bits, back pixel before event mask.
    // Substructure events report what happens to the embedded icons.
    uint32_t values[] = {screen_->white_pixel, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, kIconSide * 8, kIconSide, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    uint32_t horizontal = 0;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom(c_, "_NET_SYSTEM_TRAY_ORIENTATION"),
                        XCB_ATOM_CARDINAL, 32, 1, &horizontal);
    xcb_map_window(c_, window_);

    xcb_atom_t selection = atom(c_, "_NET_SYSTEM_TRAY_S0");
    xcb_set_selection_owner(c_, window_, selection, XCB_CURRENT_TIME);
    // Setting the owner brings no reply, so success is learned by asking who owns the selection
    // now.
    auto* owner = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection), nullptr);
    bool ours = owner && owner->owner == window_;
    std::free(owner);
    if (!ours) return fail("another tray owns the selection");

    // Tell clients already waiting for a tray that one is here.
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen_->root;
    manager.type = atom(c_, "MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = window_;
    // Clients waiting for a tray select structure events on the root window, so the message goes
    // there with that mask.
    xcb_send_event(c_, 0, screen_->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
    xcb_flush(c_);
    std::printf("ready %lld\n", nowNs());
    return true;
  }

  void handle(xcb_generic_event_t* event) {
    // Taken before any round trip to the server, so the time spent in pidOf() or drawn() is not
    // counted in the printed stamp.
    long long t = nowNs();
    // The top bit marks events sent by another client, as dock requests are: 161 & 0x7f is 33,
    // XCB_CLIENT_MESSAGE.
    uint8_t type = event->response_type & 0x7f;
    if (type == XCB_CLIENT_MESSAGE) {
      auto* msg = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (msg->type == opcode_ && msg->data.data32[1] == kRequestDock) dock(msg->data.data32[2], t);
    } else if (type == XCB_MAP_NOTIFY) {
      auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
      auto it = icons_.find(map->window);
      // An icon's map event can come twice, once through its own mask and once through the
      // parent's; the flag lets only the first print.
      if (it != icons_.end() && !it->second.mapped) {
        it->second.mapped = true;
        std::printf("map %u %lld\n", map->window, t);
      }
    } else if (type == XCB_DESTROY_NOTIFY) {
      auto* gone = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
      // A second copy of the event, or a window that never docked, erases nothing and prints
      // nothing.
      if (icons_.erase(gone->window)) std::printf("gone %u %lld\n", gone->window, t);
    } else if (type == damageEvent_) {
      auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(event);
      auto it = icons_.find(damage->drawable);
      if (it != icons_.end()) {
        // Damage is reported only when it goes from empty to non-empty. Clearing it before looking
        // at the pixels means that drawing done after the look raises a new event; the other order
        // could lose it.
        xcb_damage_subtract(c_, damage->damage, XCB_NONE, XCB_NONE);
        if (it->second.mapped && !it->second.painted && drawn(damage->drawable)) {
          it->second.painted = true;
          std::printf("paint %u %lld\n", damage->drawable, t);
        }
      }
    }
    std::fflush(stdout);
  }

 private:
  bool fail(const char* why) {
    std::fprintf(stderr, "trayhost: %s\n", why);
    return false;
  }

  // The server fills a newly mapped window with its background, which is
  // damage too; an icon counts as drawn once its pixels are not all alike.
  bool drawn(xcb_window_t w) {
    // The request fails if the window is not viewable or is smaller than the square; the icon then
    // stays unpainted and is tried again at its next damage.
    auto* image = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, kIconSide, kIconSide, ~0u), nullptr);
    if (!image) return false;
    const uint8_t* data = xcb_get_image_data(image);
    int length = xcb_get_image_data_length(image);
    int depthBytes = image->depth > 16 ? 4 : (image->depth > 8 ? 2 : 1);
    bool varied = false;
    // Each pixel is compared with the first, stopping at the first difference. At 4 bytes a pixel,
    // 24 by 24 is 2304 bytes, so the offsets run from 4 to 2300.
    for (int i = depthBytes; i + depthBytes <= length && !varied; i += depthBytes)
      varied = std::memcmp(data, data + i, static_cast<size_t>(depthBytes)) != 0;
    std::free(image);
    return varied;
  }

  unsigned pidOf(xcb_window_t w) {
    auto* reply = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    unsigned pid = 0;
    // An unset property, or one of another type, comes back with no value bytes and leaves the pid
    // 0.
    if (reply && xcb_get_property_value_length(reply) == 4)
      pid = *static_cast<uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return pid;
  }

  void dock(xcb_window_t w, long long t) {
    // A repeated request must not print again or create a second damage object for the same
    // window.
    if (icons_.count(w)) return;
    std::printf("dock %u %u %lld\n", w, pidOf(w), t);
    Icon& icon = icons_[w];
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Events and damage are both set up before the window is mapped below, so neither its map nor
    // its first drawing can be missed.
    xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &mask);
    icon.damage = xcb_generate_id(c_);
    xcb_damage_create(c_, icon.damage, w, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    // Slots advance with each dock and are not given back: the second icon sits at x 24, the
    // eighth at 168, and the ninth is at 0 again.
    int16_t x = static_cast<int16_t>((slot_++ % 8) * kIconSide);
    xcb_reparent_window(c_, w, window_, x, 0);
    uint32_t size[] = {kIconSide, kIconSide};
    xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);

    xcb_client_message_event_t embedded{};
    embedded.response_type = XCB_CLIENT_MESSAGE;
    embedded.format = 32;
    embedded.window = w;
    embedded.type = xembed_;
    embedded.data.data32[0] = XCB_CURRENT_TIME;
    embedded.data.data32[1] = kEmbeddedNotify;
    embedded.data.data32[3] = window_;
    xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&embedded));
    xcb_map_window(c_, w);
    xcb_flush(c_);
  }

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_window_t window_ = 0;
  xcb_atom_t opcode_ = 0, xembed_ = 0, pidAtom_ = 0;
  uint8_t damageEvent_ = 0;
  unsigned slot_ = 0;
  std::map<xcb_window_t, Icon> icons_;
};

void onSignal(int) { stopping = 1; }

}  // namespace

int main() {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "trayhost: cannot open the display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The display string picks the screen: ":0.1" gives 1, so the iterator takes one step.
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);

  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  Tray tray(c, it.data);
  if (!tray.start()) return 1;
  // handle() flushes only after an event, and the harness needs the ready line before that.
  std::fflush(stdout);

  pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
  while (!stopping) {
    // Emptied before each wait: waiting for a reply may already have read events off the socket,
    // and poll() would not wake for those.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      tray.handle(event);
      std::free(event);
    }
    if (xcb_connection_has_error(c)) return 1;
    // Bounded so a signal between the check and the wait cannot strand us.
    poll(&pfd, 1, 200);
  }
  xcb_disconnect(c);
  return 0;
}
