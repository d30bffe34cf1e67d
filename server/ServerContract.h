#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the app and the server program it ships agree on.

// The server is the bundled Node runtime running this script; both paths are
// relative to the bundle's resource folder.
inline constexpr char kServerRuntime[] = "node";
inline constexpr char kServerScript[] = "app/server.js";

// Set to "1" in the server's environment. The first makes it exit when its
// standard input (the leash) reaches end of file, so it cannot outlive the
// app; the second keeps it from opening a browser on its own.
inline constexpr char kParentPipeVariable[] = "VESK_PARENT_PIPE";
inline constexpr char kNoBrowserVariable[] = "VESK_NO_BROWSER";

// The server's port unless the settings say otherwise: fixed, because
// phones and the connection page find the server by it.
inline constexpr uint16_t kServerPort = 8096;

// The port the server listens on, in decimal. The app always sets it; the
// server, like the app reading its own environment, takes an absent or
// invalid value as the default port.
inline constexpr char kPortVariable[] = "VESK_PORT";

// The port a value of VESK_PORT names: one to five decimal digits giving 1
// to 65535, nothing else; anything else, or none, gives kServerPort.
uint16_t portFromText(const std::optional<std::string>& text);

// Status goes to the loopback address; the page uses the host name, which is
// what a person sees in the browser's address bar.
inline std::string statusAddress(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/status"; }
inline std::string connectPageAddress(uint16_t port) {
  return "http://localhost:" + std::to_string(port) + "/connect";
}

// The request that asks a server left over from an earlier run to quit. A
// bare HTTP/1.0 request, with neither an Origin nor a Sec-Fetch-Site header,
// is how the server tells the app from a web page trying the same.
inline constexpr std::string_view kQuitRequest = "GET /quit HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
