#pragma once
// The messages that pass between the window (host) and the web-process extension. Both sides
// include this file; the page never sees these names. Calls, answers and progress messages
// travel as frames on the page's connection (frames.h); the connection itself and window
// events are WebKit user messages.
#include <cstddef>
#include <cstdint>

namespace lq::shell::protocol {

// Page to host, once per app document: the host's end of the document's connection, a stream
// socket, as the one descriptor of the message's fd list. No parameters.
inline constexpr const char* kConnect = "lq.connect";

// Page to host: one call. Parameters "(tsbsa{ss}tat)": call id, command name, raw body?,
// JSON argument text (empty for a raw body), request headers, raw body size, and the ids of the
// progress channels the call passes (no others are accepted for it). A raw body travels as the
// frame's descriptor (a sealed memfd).
inline constexpr const char* kInvoke = "lq.invoke";
inline constexpr const char* kInvokeType = "(tsbsa{ss}tat)";

// Host to page: the answer of one call. "(tyst)": call id, kind, text (JSON or error),
// raw size; a raw answer carries its memfd as the frame's descriptor.
inline constexpr const char* kReply = "lq.reply";
inline constexpr const char* kReplyType = "(tyst)";
enum class ReplyKind : std::uint8_t { Json = 0, Raw = 1, Error = 2 };

// Host to page: one progress message. "(ts)": channel id, JSON text.
inline constexpr const char* kChannel = "lq.channel";
inline constexpr const char* kChannelType = "(ts)";

// Host to page: a window event. "(ss)": event name, JSON text.
inline constexpr const char* kEvent = "lq.event";
inline constexpr const char* kEventType = "(ss)";

// Limits of what the page may send.
inline constexpr std::size_t kMaxJsonArgs = 64u << 20;  // 64 MiB of argument text
inline constexpr std::size_t kMaxRawBody = 1u << 30;    // 1 GiB of raw bytes
inline constexpr std::size_t kMaxHeaders = 32;
inline constexpr std::size_t kMaxHeaderText = 8192;  // name plus value
inline constexpr std::size_t kMaxCommandName = 64;
inline constexpr std::size_t kMaxChannels = 16;  // channels passed by one call

// The app's origin and the scheme it is served from.
inline constexpr const char* kScheme = "lq";
inline constexpr const char* kOrigin = "lq://app";
inline constexpr const char* kStartPage = "lq://app/index.html";
// The page when the window starts on a photo: it shows the photo being read from its first paint.
inline constexpr const char* kStartPageOnPhoto = "lq://app/index.html?start=photo";

// Names of calls the shell answers itself, before the command dispatcher.
inline constexpr const char* kShellPrefix = "shell:";

}  // namespace lq::shell::protocol
