// The HTTP server under the stand-in: cpp-httplib's, with room for long request lines.
//
// httplib answers 414 to a request line over 8,192 bytes, a limit fixed when the library was
// built, while a refresh of a long watch list sends a much longer one. This server reads each
// request head itself and, when the line is long, hands httplib the line without its query
// and puts the whole target back on the parsed request; everything else (keep-alive,
// routing, writing) is httplib's own.
#pragma once

#include <httplib.h>

namespace standin {

class Server final : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace standin
