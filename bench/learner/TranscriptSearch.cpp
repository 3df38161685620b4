#include "TranscriptSearch.h"

#include "platform/foundation/RunLoop.h"
#include "platform/script/NativeModule.h"
#include "platform/script/ScriptRuntime.h"
#include "platform/ui/HeadlessHost.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

using Clock = std::chrono::steady_clock;
using foundation::Value;

namespace {

long g_matches = -1;

class Answer : public script::NativeModule {
public:
    std::string className() const override { return "Answer"; }
    std::vector<std::pair<std::string, Method>> methods() override {
        return {{"matches", [](const Value& v) { g_matches = v["n"].integerValue(); }}};
    }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A lecture's lines: Chinese and English, a topic every 40 cues, 4.8 s a cue.
std::vector<std::string> lectureLines() {
    const char* zh[] = {"我们来看这个函数", "变量的作用域很重要", "请注意这里的循环", "这个例子说明了递归",
                        "接下来讨论数据结构"};
    const char* en[] = {"Let us look at this function", "The scope of a variable matters",
                        "Note the loop here", "This example shows recursion",
                        "Next we discuss data structures"};
    std::vector<std::string> lines;
    for (int i = 0; i < 1500; ++i)
        lines.push_back(std::string(zh[i % 5]) + "\n" + en[(i / 3) % 5] + ", topic " +
                        std::to_string(i / 40) + " of the lecture");
    return lines;
}

std::string jsString(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\'' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "'";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

bool benchTranscriptSearch(const std::string& appDir) {
    ui::HeadlessHost host({1280, 800});
    auto window = ui::Window::create({0, 0, 1280, 800});
    auto controller = ui::ViewController::create();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    script::ScriptRuntime::Options options;
    options.launchArguments = {{"learner", "bench"}};
    options.modules.add<Answer>("Answer");
    script::ScriptRuntime runtime(std::move(options));
    const auto lines = lectureLines();
    std::string cues = "globalThis.benchCues = [";
    for (std::size_t i = 0; i < lines.size(); ++i)
        cues += "{start: " + std::to_string(i * 4.8) + ", end: " + std::to_string(i * 4.8 + 4.6) +
                ", text: " + jsString(lines[i]) + "},";
    cues += "];";
    const std::string app = R"(
qv.registerApp('bench', (root) => {
  globalThis.transcript = makeTranscript(() => {});
  root.add(transcript.view);
  transcript.captions({loaded: true, chosen: 0, tracks: [{language: 'zh', label: 'zh'}], cues: benchCues});
});
)";
    if (!runtime.evaluate(readFile(appDir + "/base.js"), "base.js") ||
        !runtime.evaluate(readFile(appDir + "/transcript.js"), "transcript.js") ||
        !runtime.evaluate(cues, "cues") || !runtime.evaluate(app, "bench")) {
        std::fprintf(stderr, "bench-learner: the transcript's scripts did not run (from %s)\n",
                     appDir.c_str());
        return false;
    }
    auto root = ui::View::create({0, 0, 400, 700});
    controller->view()->addSubview(root);
    std::string error;
    if (!runtime.runApplication("bench", root, {}, &error)) {
        std::fprintf(stderr, "bench-learner: %s\n", error.c_str());
        return false;
    }
    foundation::RunLoop::main().runUntilIdle();

    // Typed one after another, as a learner refines a search, and cleared between words.
    const std::vector<std::string> queries = {"f",
                                              "fu",
                                              "function",
                                              "",
                                              "变量",
                                              "",
                                              "topic 12",
                                              "topic 12 lecture",
                                              "",
                                              "recursion",
                                              "nothing like this",
                                              "",
                                              "the",
                                              "作用域 scope",
                                              ""};
    std::vector<double> ours, reference;
    for (int round = 0; round < 3; ++round)
        for (const auto& q : queries) {
            g_matches = -1;
            auto start = Clock::now();
            runtime.evaluate("qv.modules.Answer.matches({n: transcript.search(" + jsString(q) + ")});",
                             "query");
            foundation::RunLoop::main().runUntilIdle();
            ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            const long matches = g_matches;
            // The same search in C++: lower case, every word a substring.
            start = Clock::now();
            std::vector<std::string> words;
            std::istringstream in(q);
            for (std::string w; in >> w;) {
                std::transform(w.begin(), w.end(), w.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                words.push_back(w);
            }
            long found = 0;
            for (const auto& line : lines) {
                if (words.empty())
                    break;
                std::string lower = line;
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                found += std::all_of(words.begin(), words.end(), [&](const std::string& w) {
                    return lower.find(w) != std::string::npos;
                });
            }
            reference.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (round == 0 && matches != found) {
                std::fprintf(stderr, "bench-learner: \"%s\" found %ld cues in the script, %ld in C++\n",
                             q.c_str(), matches, found);
                return false;
            }
        }
    const double slowest = *std::max_element(ours.begin(), ours.end());
    std::printf("%-46s ours %9.3f %-4s reference %9.3f %-4s ratio %.1f (goal <= 50 ms: %s)\n",
                "(c) transcript search, 1,500 cues, median", median(ours) * 1000, "ms",
                median(reference) * 1000, "ms", median(ours) / std::max(1e-9, median(reference)),
                median(ours) <= 0.050 ? "met" : "missed");
    std::printf("%-46s ours %9.3f %-4s (goal <= 50 ms: %s)\n", "(c) transcript search, slowest query",
                slowest * 1000, "ms", slowest <= 0.050 ? "met" : "missed");
    std::fflush(stdout);
    root->removeFromSuperview();
    return true;
}
