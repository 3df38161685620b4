#pragma once
// The tests' HTTP server is the lesson server's (one implementation, used by both).

#include "tools/qv-lesson-server/HttpServer.h"

namespace testing_support {
using TestHttpServer = qvtools::HttpServer;
}
