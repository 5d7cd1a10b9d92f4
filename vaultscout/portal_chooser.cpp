// SPDX-License-Identifier: Zlib
// The portal mode: one OpenFile request to the desktop's file chooser over
// the session bus, answered by a Response signal on our request path.
//
// libdbus is loaded at run time so that the other modes work on a system
// without it; its header gives only the types, constants and prototypes.
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "vaultscout.h"

namespace {

decltype(&dbus_error_init) p_error_init;
decltype(&dbus_error_free) p_error_free;
decltype(&dbus_error_is_set) p_error_is_set;
decltype(&dbus_bus_get) p_bus_get;
decltype(&dbus_bus_get_unique_name) p_bus_get_unique_name;
decltype(&dbus_bus_add_match) p_bus_add_match;
decltype(&dbus_message_new_method_call) p_message_new_method_call;
decltype(&dbus_message_iter_init_append) p_iter_init_append;
decltype(&dbus_message_iter_append_basic) p_iter_append_basic;
decltype(&dbus_message_iter_open_container) p_iter_open_container;
decltype(&dbus_message_iter_close_container) p_iter_close_container;
decltype(&dbus_connection_send_with_reply_and_block) p_send_with_reply_and_block;
decltype(&dbus_message_unref) p_message_unref;
decltype(&dbus_connection_read_write) p_read_write;
decltype(&dbus_connection_pop_message) p_pop_message;
decltype(&dbus_message_is_signal) p_message_is_signal;
decltype(&dbus_message_get_path) p_message_get_path;
decltype(&dbus_message_iter_init) p_iter_init;
decltype(&dbus_message_iter_get_arg_type) p_iter_get_arg_type;
decltype(&dbus_message_iter_get_basic) p_iter_get_basic;
decltype(&dbus_message_iter_next) p_iter_next;
decltype(&dbus_message_iter_recurse) p_iter_recurse;
decltype(&dbus_message_get_sender) p_message_get_sender;

// Every function the mode needs, with the pointer that keeps it, in the
// order they are looked up; the first one missing ends the mode. The last
// five are never called (no pointer keeps them), but a libdbus without them
// is not one we trust.
template <auto& Slot>
void keep(void* symbol)
{
    Slot = reinterpret_cast<std::remove_reference_t<decltype(Slot)>>(symbol);
}

struct dbus_function {
    const char* name;
    void (*keep)(void* symbol);
};

const dbus_function dbus_functions[] = {
    {"dbus_error_init", keep<p_error_init>},
    {"dbus_error_free", keep<p_error_free>},
    {"dbus_error_is_set", keep<p_error_is_set>},
    {"dbus_bus_get", keep<p_bus_get>},
    {"dbus_bus_get_unique_name", keep<p_bus_get_unique_name>},
    {"dbus_bus_add_match", keep<p_bus_add_match>},
    {"dbus_message_new_method_call", keep<p_message_new_method_call>},
    {"dbus_message_iter_init_append", keep<p_iter_init_append>},
    {"dbus_message_iter_append_basic", keep<p_iter_append_basic>},
    {"dbus_message_iter_open_container", keep<p_iter_open_container>},
    {"dbus_message_iter_close_container", keep<p_iter_close_container>},
    {"dbus_connection_send_with_reply_and_block", keep<p_send_with_reply_and_block>},
    {"dbus_message_unref", keep<p_message_unref>},
    {"dbus_connection_read_write", keep<p_read_write>},
    {"dbus_connection_pop_message", keep<p_pop_message>},
    {"dbus_message_is_signal", keep<p_message_is_signal>},
    {"dbus_message_get_path", keep<p_message_get_path>},
    {"dbus_message_iter_init", keep<p_iter_init>},
    {"dbus_message_iter_get_arg_type", keep<p_iter_get_arg_type>},
    {"dbus_message_iter_get_basic", keep<p_iter_get_basic>},
    {"dbus_message_iter_next", keep<p_iter_next>},
    {"dbus_message_iter_recurse", keep<p_iter_recurse>},
    {"dbus_message_get_sender", keep<p_message_get_sender>},
    {"dbus_message_get_type", nullptr},
    {"dbus_message_get_reply_serial", nullptr},
    {"dbus_connection_send", nullptr},
    {"dbus_message_get_error_name", nullptr},
    {"dbus_connection_get_is_connected", nullptr},
};
const size_t dbus_function_count = sizeof dbus_functions / sizeof dbus_functions[0];

bool load_dbus(void)
{
    void* library = dlopen("libdbus-1.so.3", RTLD_NOW);
    if (library == nullptr) return false;
    // Nothing is kept unless every function is there.
    void* found[dbus_function_count];
    for (size_t i = 0; i < dbus_function_count; ++i) {
        found[i] = dlsym(library, dbus_functions[i].name);
        if (found[i] == nullptr) return false;
    }
    // The library stays loaded until the process ends.
    for (size_t i = 0; i < dbus_function_count; ++i) {
        if (dbus_functions[i].keep != nullptr) dbus_functions[i].keep(found[i]);
    }
    return true;
}

const char portal_service[] = "org.freedesktop.portal.Desktop";
const char portal_object[] = "/org/freedesktop/portal/desktop";
const char chooser_interface[] = "org.freedesktop.portal.FileChooser";
const char request_interface[] = "org.freedesktop.portal.Request";
const char filter_label[] = "Umbrak game data (UMBRDAT.MPQ)";
// The portal's filters match glob patterns case-sensitively.
const char* const filter_patterns[3] = {"*.mpq", "*.MPQ", "*.Mpq"};

bool append_string(DBusMessageIter* iter, const char* text)
{
    return p_iter_append_basic(iter, DBUS_TYPE_STRING, &text) != 0;
}

// Body ssa{sv}: parent window, title, options {handle_token, filters}.
bool append_request_body(DBusMessage* call, const char* token)
{
    DBusMessageIter body, options, entry, variant, filters, filter, patterns, pattern;
    p_iter_init_append(call, &body);
    bool ok = append_string(&body, "") && append_string(&body, archive_question);

    ok = ok && p_iter_open_container(&body, DBUS_TYPE_ARRAY, "{sv}", &options);

    ok = ok && p_iter_open_container(&options, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    ok = ok && append_string(&entry, "handle_token");
    ok = ok && p_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
    ok = ok && append_string(&variant, token);
    ok = ok && p_iter_close_container(&entry, &variant);
    ok = ok && p_iter_close_container(&options, &entry);

    ok = ok && p_iter_open_container(&options, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    ok = ok && append_string(&entry, "filters");
    ok = ok && p_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
    ok = ok && p_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &filters);
    ok = ok && p_iter_open_container(&filters, DBUS_TYPE_STRUCT, nullptr, &filter);
    ok = ok && append_string(&filter, filter_label);
    ok = ok && p_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &patterns);
    for (const char* glob : filter_patterns) {
        const dbus_uint32_t glob_kind = 0;
        ok = ok && p_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
        ok = ok && p_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &glob_kind);
        ok = ok && append_string(&pattern, glob);
        ok = ok && p_iter_close_container(&patterns, &pattern);
    }
    ok = ok && p_iter_close_container(&filter, &patterns);
    ok = ok && p_iter_close_container(&filters, &filter);
    ok = ok && p_iter_close_container(&variant, &filters);
    ok = ok && p_iter_close_container(&entry, &variant);
    ok = ok && p_iter_close_container(&options, &entry);

    ok = ok && p_iter_close_container(&body, &options);
    return ok;
}

// Decodes %XX escapes of uri into path (size bytes). Refuses, rather than
// cuts or hands on, anything the caller could not use as one line naming
// that very file: a path longer than the buffer, a zero byte that would end
// it early, a newline that would split it.
bool decode_uri_path(const char* uri, char* path, size_t size)
{
    size_t length = 0;
    const char* in = uri;
    while (*in != '\0') {
        if (length + 1 >= size) return false;
        char byte = *in;
        if (in[0] == '%' && isxdigit(static_cast<unsigned char>(in[1])) &&
            isxdigit(static_cast<unsigned char>(in[2]))) {
            byte = static_cast<char>(16 * hex_digit_value(in[1]) + hex_digit_value(in[2]));
            in += 3;
        } else {
            in += 1;
        }
        if (byte == '\0' || byte == '\n') return false;
        path[length++] = byte;
    }
    path[length] = '\0';
    return true;
}

// Reads the Response body: the code, and for code 0 the local path of the
// first "uris" entry. Returns the code (2 when the body does not begin with
// a uint32); *have_path tells whether path holds a usable path.
dbus_uint32_t read_response(DBusMessage* answer, char* path, size_t size, bool* have_path)
{
    dbus_uint32_t code = 2;
    *have_path = false;

    DBusMessageIter args;
    if (!p_iter_init(answer, &args)) return code;
    if (p_iter_get_arg_type(&args) != DBUS_TYPE_UINT32) return code;
    p_iter_get_basic(&args, &code);
    p_iter_next(&args);
    if (code != 0) return code;

    if (p_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) return code;
    DBusMessageIter results;
    p_iter_recurse(&args, &results);
    for (; p_iter_get_arg_type(&results) == DBUS_TYPE_DICT_ENTRY; p_iter_next(&results)) {
        DBusMessageIter entry;
        p_iter_recurse(&results, &entry);
        if (p_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        p_iter_get_basic(&entry, &key);
        if (strcmp(key, "uris") != 0) continue;

        p_iter_next(&entry);
        if (p_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) return code;
        DBusMessageIter value;
        p_iter_recurse(&entry, &value);
        if (p_iter_get_arg_type(&value) != DBUS_TYPE_ARRAY) return code;
        DBusMessageIter uris;
        p_iter_recurse(&value, &uris);
        if (p_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) return code;
        const char* uri = nullptr;
        p_iter_get_basic(&uris, &uri);

        if (strncmp(uri, "file://", 7) != 0) return code;
        if (!decode_uri_path(uri + 7, path, size)) return code;
        *have_path = path[0] == '/';
        return code;
    }
    return code;
}

}  // namespace

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    return tolower(static_cast<unsigned char>(c)) - 87;
}

int run_portal_chooser(void)
{
    if (!load_dbus()) return 2;

    DBusError error;
    p_error_init(&error);
    DBusConnection* bus = p_bus_get(DBUS_BUS_SESSION, &error);
    if (bus == nullptr) {
        p_error_free(&error);
        return 2;
    }

    char token[32];
    snprintf(token, sizeof token, "gwk%ld_%ld", static_cast<long>(getpid()), static_cast<long>(time(nullptr)));

    // The portal names the request object after our unique name (":1.42"
    // becomes "1_42") and the token, so the path is known before we ask.
    const char* unique_name = p_bus_get_unique_name(bus);
    if (unique_name == nullptr || unique_name[0] == '\0') return 2;
    char sender_part[128];
    snprintf(sender_part, sizeof sender_part, "%s", unique_name + 1);
    for (char* c = sender_part; *c != '\0'; ++c) {
        if (*c == '.') *c = '_';
    }
    char request_path[256];
    snprintf(request_path, sizeof request_path, "/org/freedesktop/portal/desktop/request/%s/%s", sender_part, token);
    char match_rule[512];
    snprintf(match_rule, sizeof match_rule,
             "type='signal',interface='org.freedesktop.portal.Request',member='Response',"
             "path='%s'",
             request_path);

    // Subscribed before asking: the answer may come as soon as the portal
    // has the request.
    p_bus_add_match(bus, match_rule, &error);
    if (p_error_is_set(&error)) {
        p_error_free(&error);
        return 2;
    }

    DBusMessage* call = p_message_new_method_call(portal_service, portal_object, chooser_interface, "OpenFile");
    if (call == nullptr) return 2;
    if (!append_request_body(call, token)) {
        p_message_unref(call);
        return 2;
    }
    DBusMessage* reply = p_send_with_reply_and_block(bus, call, 30000, &error);
    p_message_unref(call);
    if (reply == nullptr) {
        p_error_free(&error);
        return 2;
    }
    // Anyone on the bus can emit a signal on our well-known request path;
    // only the connection that took the request may answer it.
    char portal_name[256];
    const char* replier = p_message_get_sender(reply);
    snprintf(portal_name, sizeof portal_name, "%s", replier != nullptr ? replier : "");
    p_message_unref(reply);
    if (portal_name[0] == '\0') return 2;

    for (;;) {
        // The answer may already be queued: it can arrive while we block
        // for the reply, and reading would then wait for traffic that never
        // comes. So the queue is emptied before each read.
        DBusMessage* message;
        while ((message = p_pop_message(bus)) != nullptr) {
            const char* path = p_message_get_path(message);
            const char* sender = p_message_get_sender(message);
            if (!p_message_is_signal(message, request_interface, "Response") || path == nullptr ||
                strcmp(path, request_path) != 0 || sender == nullptr || strcmp(sender, portal_name) != 0) {
                p_message_unref(message);
                continue;
            }
            char local_path[4096];
            bool have_path = false;
            dbus_uint32_t code = read_response(message, local_path, sizeof local_path, &have_path);
            p_message_unref(message);
            if (code == 1) return 1;
            if (code != 0 || !have_path) return 2;
            puts(local_path);
            return 0;
        }
        if (!p_read_write(bus, -1)) return 2;
    }
}
