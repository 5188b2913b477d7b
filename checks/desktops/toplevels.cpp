// Lists the windows of a Wayland desktop that hands them to panels and task bars through the
// ext-foreign-toplevel-list protocol (labwc does), one a line: app id, then title,
// tab-separated. CMake builds it where the protocol is installed; labwc.sh reads with it which
// entry labwc tells its panel a window belongs to.
#include "ext-foreign-toplevel-list-v1-client-protocol.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>

namespace {

struct Toplevel {
    std::string appId;
    std::string title;
};

struct Desktop {
    ext_foreign_toplevel_list_v1* list = nullptr;
    std::list<Toplevel> toplevels; // stable addresses, handed to the listeners
};

void onTitle(void* data, ext_foreign_toplevel_handle_v1* /*handle*/, const char* title) {
    static_cast<Toplevel*>(data)->title = title;
}

void onAppId(void* data, ext_foreign_toplevel_handle_v1* /*handle*/, const char* appId) {
    static_cast<Toplevel*>(data)->appId = appId;
}

void onIdentifier(void* /*data*/, ext_foreign_toplevel_handle_v1* /*handle*/,
                  const char* /*identifier*/) {}
void onHandleEvent(void* /*data*/, ext_foreign_toplevel_handle_v1* /*handle*/) {}

const ext_foreign_toplevel_handle_v1_listener handleListener = {
    .closed = onHandleEvent,
    .done = onHandleEvent,
    .title = onTitle,
    .app_id = onAppId,
    .identifier = onIdentifier,
};

void onToplevel(void* data, ext_foreign_toplevel_list_v1* /*list*/,
                ext_foreign_toplevel_handle_v1* handle) {
    Toplevel& toplevel = static_cast<Desktop*>(data)->toplevels.emplace_back();
    ext_foreign_toplevel_handle_v1_add_listener(handle, &handleListener, &toplevel);
}

void onFinished(void* /*data*/, ext_foreign_toplevel_list_v1* /*list*/) {}

const ext_foreign_toplevel_list_v1_listener listListener = {
    .toplevel = onToplevel,
    .finished = onFinished,
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t /*version*/) {
    auto* desktop = static_cast<Desktop*>(data);
    if (std::strcmp(interface, ext_foreign_toplevel_list_v1_interface.name) == 0) {
        desktop->list = static_cast<ext_foreign_toplevel_list_v1*>(
            wl_registry_bind(registry, name, &ext_foreign_toplevel_list_v1_interface, 1));
        ext_foreign_toplevel_list_v1_add_listener(desktop->list, &listListener, desktop);
    }
}

void onGlobalRemove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

const wl_registry_listener registryListener = {
    .global = onGlobal,
    .global_remove = onGlobalRemove,
};

} // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "toplevels: no Wayland display\n");
        return 1;
    }
    Desktop desktop;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &desktop);
    // The globals; then the windows the list announces; then what each of them is.
    wl_display_roundtrip(display);
    if (desktop.list == nullptr) {
        std::fprintf(stderr, "toplevels: the desktop lists no windows to its clients\n");
        wl_display_disconnect(display);
        return 1;
    }
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    for (const Toplevel& toplevel : desktop.toplevels) {
        std::printf("%s\t%s\n", toplevel.appId.c_str(), toplevel.title.c_str());
    }
    wl_display_disconnect(display);
    return 0;
}
