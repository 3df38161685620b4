#pragma once
// SampleCourse: the small sample course packaged with qvplayer (share/qvplayer/sample-course,
// or beside the program in a build), served over HTTP on this machine's loopback while the
// application runs, so that a first start has lessons to open without any server: the
// course application finds it in the launch argument "sample". The port is kept in the
// state folder and asked for again at the next start, so that downloads made from the
// sample keep working addresses.
//
// Thread: made and ended on the main thread; the server serves on threads of its own.

#include <map>
#include <memory>
#include <string>

namespace qvtools {
class HttpServer;
}

class SampleCourse {
public:
    // Serves the packaged sample course and adds its address to `arguments` ("sample");
    // nothing when no sample course is packaged or it cannot be served (said in the log).
    static std::unique_ptr<SampleCourse> start(std::map<std::string, std::string>& arguments);
    ~SampleCourse();

private:
    std::unique_ptr<qvtools::HttpServer> m_server;
};
