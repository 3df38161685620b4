/*
 * Looks for a course folder near the executable, serves it over HTTP and passes the server's
 * address on through the launch arguments. The port that was bound goes into a state file and is
 * tried first at the next start. The returned object owns the server, so the address answers only
 * while that object lives.
 */
#include "shell/SampleCourse.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "tools/qv-lesson-server/HttpServer.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Empty when the link cannot be read or neither place holds a catalogue.json; the folder beside
// the program is tried first.
std::string packagedFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    for (const auto& candidate :
         {exe.parent_path() / "sample-course", exe.parent_path() / "../share/qvplayer/sample-course"})
        if (std::filesystem::is_regular_file(candidate / "catalogue.json", ec))
            return candidate.lexically_normal().string();
    return {};
}

std::string portFile() {
    return foundation::Paths::stateDirectory() + "/sample-course-port";
}

} // namespace

std::unique_ptr<SampleCourse> SampleCourse::start(std::map<std::string, std::string>& arguments) {
    // An address already given wins, even an empty one, because count() looks at the key alone.
    if (arguments.count("sample"))
        return nullptr;
    const std::string folder = packagedFolder();
    if (folder.empty())
        return nullptr;
    int port = 0;
    // A missing or unreadable file leaves port at 0, which does not count as remembered below.
    std::ifstream(portFile()) >> port;
    auto course = std::unique_ptr<SampleCourse>(new SampleCourse);
    // The port of the last run when it is free, else any.
    const bool remembered = port > 0 && port <= 65535;
    for (int attempt : remembered ? std::vector<int>{port, 0} : std::vector<int>{0}) {
        try {
            course->m_server = std::make_unique<qvtools::HttpServer>(attempt);
            break;
        } catch (const std::exception& e) {
            foundation::log(foundation::LogLevel::Info, "sample course: port ", attempt, " taken (", e.what(),
                            ")");
        }
    }
    if (!course->m_server)
        return nullptr;
    course->m_server->addDirectory("/", folder);
    course->m_server->addResource("/progress", qvtools::HttpServer::progressEndpoint());
    // With 40000 remembered and bound again the file stays as it is; with 41000 bound instead it
    // is rewritten.
    if (course->m_server->port() != port)
        std::ofstream(portFile(), std::ios::trunc) << course->m_server->port() << '\n';
    arguments["sample"] = "http://127.0.0.1:" + std::to_string(course->m_server->port());
    foundation::log(foundation::LogLevel::Info, "sample course: ", folder, " at ", arguments["sample"]);
    return course;
}

SampleCourse::~SampleCourse() {
    // Null when start() dropped the object because no port could be bound.
    if (m_server)
        m_server->stop();
}
