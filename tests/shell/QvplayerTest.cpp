// qvplayer from outside: its options, the launch sequence's lasting effects (the device
// identifier, the first-run settings), and the ways a broken script application ends.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Image.h"
#include "support/Files.h"
#include "support/MediaFiles.h"
#include "support/Spawn.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using testing_support::TempDir;

namespace {

// What one finished launch left behind: its exit status, all the text it wrote and the wall-clock
// time it took. run() fills it in, and the tests judge the application by these alone.
struct Outcome {
    // The exit code, or 128 plus the signal's number when a signal ended the process, as shells
    // report it.
    int status = -1;
    std::string output;
    double seconds = 0;
};

// Each test has a temporary folder of its own for scripts, output and the application's home.
// Launches within one test share that home, which is how the tests see what one start leaves for
// the next.
class QvplayerTest : public ::testing::Test {
protected:
    TempDir dir;
    // Starts the real program and waits, without a limit, until it has ended. The script or the
    // options given must therefore bring the run to an end.
    Outcome run(std::vector<std::string> args) {
        args.insert(args.begin(), QVPLAYER_PATH);
        // A new file for each launch, so the output of an earlier run is never searched by
        // mistake.
        const std::string out = dir.file("out-" + std::to_string(++m_runs));
        auto start = std::chrono::steady_clock::now();
        pid_t pid = testing_support::spawnProgram(args, out);
        int status = 0;
        ::waitpid(pid, &status, 0);
        Outcome r;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // An exit with 2 gives 2; an end by signal 11 gives 128 + 11 = 139, which none of the
        // expected codes 0, 2 and 70 can be confused with.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Read only after the process has ended, when its output is complete.
        r.output = testing_support::readWholeFile(out);
        return r;
    }
    // Writes a script and returns its path. The stream is a temporary that closes at the end of
    // its statement, so the file is complete before anyone is given the path.
    std::string bundle(const std::string& name, const std::string& source) {
        std::ofstream(dir.file(name)) << source;
        return dir.file(name);
    }
    // The common options for a launch without a window and with its home in the test's folder.
    // Tests whose scripts use qv.host add "--automation" to them.
    std::vector<std::string> headless(const std::string& bundlePath) {
        return {"--headless", "--home", dir.file("home"), "--bundle", bundlePath};
    }

private:
    int m_runs = 0;
};

TEST_F(QvplayerTest, OptionsHelpAndClearErrors) {
    Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--automation [SCRIPT]"), std::string::npos) << help.output;
    Outcome bad = run({"--frobnicate"});
    // 2 is the status for a launch that is refused because of what it was given, both for bad
    // options and for a bundle that cannot be read.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("unknown option \"--frobnicate\""), std::string::npos) << bad.output;
    EXPECT_EQ(run({"--size", "wide"}).status, 2);
    EXPECT_EQ(run({"--screenshot-every", "1"}).status, 2);
    Outcome missing = run(headless(dir.file("nowhere.js")));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.output.find("cannot load the bundle"), std::string::npos) << missing.output;
    // Numbers out of range or not finite are refused, not rounded into something else.
    for (const char* option : {"--quit-after", "--screenshot-every"})
        for (const char* number : {"1e12", "inf", "nan", "1e-12", "-1", "0"}) {
            // The screenshot folder is given as well, so the number is the only thing to refuse,
            // and the message has to name the option it belongs to.
            Outcome o = run({"--headless", option, number, "--screenshot-dir", dir.file("shots")});
            EXPECT_EQ(o.status, 2) << option << " " << number;
            EXPECT_NE(o.output.find(option), std::string::npos) << o.output;
        }
    // A FIFO would block the read for good.
    ASSERT_EQ(::mkfifo(dir.file("fifo.js").c_str(), 0600), 0);
    // Opening a FIFO for reading waits for a writer, and none ever comes. The file's kind must be
    // checked before it is opened, or this launch would never return.
    Outcome fifo = run(headless(dir.file("fifo.js")));
    EXPECT_EQ(fifo.status, 2);
    EXPECT_NE(fifo.output.find("not a regular file"), std::string::npos) << fifo.output;
}

TEST_F(QvplayerTest, AFileGivenOnTheCommandLinePlaysInTheFullScreenPlayer) {
    const std::string lesson = testing_support::MediaFiles::shared().video(4);
    // The application shows nothing of its own, so a media view found by the check can only come
    // from the player.
    const std::string app = bundle("app.js", "qv.registerApp('qvPlayer2_2', () => {});");
    // Flattens the tree of views and looks for both the picture and the file's name, every 100 ms
    // for up to 50 more tries, about 5 seconds. Success exits with 0; giving up prints the whole
    // tree and exits with 1, so the failure shows what was on screen.
    const std::string check = bundle("check.js", R"(
        const all = (v) => [v, ...(v.children || []).flatMap(all)];
        const seen = () => {
          const views = all(qv.host.views());
          return views.some((v) => v.class === 'media::RenderView') &&
                 views.some((v) => v.text === 'av-4.000000.mp4');
        };
        const look = (left) => {
          if (seen()) { qv.host.print('playing'); qv.host.exit(0); }
          else if (left === 0) { qv.host.print(JSON.stringify(qv.host.views())); qv.host.exit(1); }
          else setTimeout(() => look(left - 1), 100);
        };
        look(50);)");
    // Relative to where qvplayer is started, as a file manager or a shell gives it.
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The child process inherits the working directory, so the bare file name below is resolved
    // against the media folder.
    std::filesystem::current_path(std::filesystem::path(lesson).parent_path());
    auto args = headless(app);
    // "--automation" takes the script that follows it; the last word stands alone and is the file
    // to play.
    args.insert(args.end(), {"--automation", check, "av-4.000000.mp4"});
    Outcome o = run(args);
    // Put back before any check, because the directory counts for the whole test process.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("playing"), std::string::npos) << o.output;

    EXPECT_EQ(run({"--headless", "one.mp4", "two.mp4"}).status, 2); // one at a time
}

TEST_F(QvplayerTest, AFileGivenShowsItsFirstPictureBeforeTheApplicationStartsUnderIt) {
    // The launch trace tells the milestones in order; the application says it started.
    const std::string app =
        bundle("app.js", "qv.registerApp('qvPlayer2_2', () => { console.warn('app started'); });");
    ::setenv("QV_LAUNCH_TRACE", "1", 1);
    // The application never exits by itself, so "--quit-after" ends the run, before the 4-second
    // file is over. The trace variable set above is inherited by each launch.
    auto play = [&](const std::string& file) {
        auto args = headless(app);
        args.insert(args.end(), {"--quit-after", "3", file});
        return run(args);
    };
    Outcome video = play(testing_support::MediaFiles::shared().video(4));
    const auto picture = video.output.find("launch-trace first-picture");
    const auto runtime = video.output.find("launch-trace runtime-started");
    // Both milestones must be found before they are compared: a missing one gives npos, the
    // largest value, and a missing runtime line would pass as "later".
    ASSERT_NE(picture, std::string::npos) << video.output;
    ASSERT_NE(runtime, std::string::npos) << video.output;
    // Places in the output stand for order in time: the line found earlier was written earlier.
    EXPECT_LT(picture, runtime) << video.output;
    EXPECT_NE(video.output.find("app started"), std::string::npos) << video.output;

    // Sound alone has no first picture: the application still starts.
    Outcome sound = play(testing_support::MediaFiles::shared().tone(4));
    ::unsetenv("QV_LAUNCH_TRACE");
    EXPECT_EQ(sound.status, 0) << sound.output;
    EXPECT_NE(sound.output.find("app started"), std::string::npos) << sound.output;
}

TEST_F(QvplayerTest, TheTerminalShowsWarningsTheLogFileKeepsEverything) {
    const std::string app = bundle("app.js", R"(
        qv.registerApp('qvPlayer2_2', () => {
          console.warn('a warning');
          qv.host.print('started');
          qv.host.exit(0);
        });)");
    const char* level = std::getenv("QV_LOG");
    // Kept as a copy, since the pointer need not survive the removal. After that the pointer is
    // used only to tell whether the variable was set.
    const std::string saved = level ? level : "";
    ::unsetenv("QV_LOG");
    auto args = headless(app);
    args.push_back("--automation");
    // Two launches that differ only in "--verbose", with QV_LOG removed so that the surroundings
    // cannot change what the terminal shows.
    Outcome quiet = run(args);
    args.push_back("--verbose");
    Outcome verbose = run(args);
    if (level)
        ::setenv("QV_LOG", saved.c_str(), 1);
    ASSERT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_NE(quiet.output.find("started"), std::string::npos);
    EXPECT_NE(quiet.output.find(" W [qvplayer] js: a warning"), std::string::npos) << quiet.output;
    // Not a single information line may reach the terminal, whoever wrote it.
    EXPECT_EQ(quiet.output.find(" I ["), std::string::npos) << quiet.output;
    const std::string log = testing_support::readWholeFile(dir.file("home/state/qvplayer.log"));
    EXPECT_NE(log.find(" I [qvplayer] crash reports go to"), std::string::npos) << log;
    EXPECT_NE(log.find("js: a warning"), std::string::npos) << log;
    ASSERT_EQ(verbose.status, 0) << verbose.output;
    // The same line that the quiet run kept to the log file now appears on the terminal.
    EXPECT_NE(verbose.output.find(" I [qvplayer] crash reports go to"), std::string::npos) << verbose.output;
}

TEST_F(QvplayerTest, TheStartAfterACrashSaysSoOnce) {
    // A report the last run left (a fatal signal), and one of a run that only stalled.
    std::filesystem::create_directories(dir.file("home/state/crashes"));
    std::ofstream(dir.file("home/state/crashes/crash-1000000000-42.txt")) << "kind: signal\nsignal: 11\n";
    // This report has the higher number in its name, yet the notice must name the other one: what
    // counts is the kind written inside.
    std::ofstream(dir.file("home/state/crashes/crash-1000000001-43.txt")) << "kind: main thread blocked\n";
    const std::string app = bundle("app.js", "qv.registerApp('qvPlayer2_2', () => {});");
    // Gives the application 300 ms to put up its notice, then prints the notice's text or "none",
    // so both launches can use the same script.
    const std::string check = bundle("check.js", R"(
        setTimeout(() => {
          const all = (v) => [v, ...(v.children || []).flatMap(all)];
          const notice = all(qv.host.views()).find((v) => (v.text || '').startsWith('上次意外退出'));
          qv.host.print('notice: ' + (notice ? notice.text : 'none'));
          qv.host.exit(0);
        }, 300);)");
    auto args = headless(app);
    args.insert(args.end(), {"--automation", check});
    Outcome first = run(args);
    ASSERT_EQ(first.status, 0) << first.output;
    // The notice must give the full path of the saved report, so that the user can find it.
    EXPECT_NE(first.output.find("notice: 上次意外退出，已保存报告：" +
                                dir.file("home/state/crashes/crash-1000000000-42.txt")),
              std::string::npos)
        << first.output;
    // Same home and same options; only the way the previous run ended is different.
    Outcome second = run(args); // the previous run ended in order
    EXPECT_NE(second.output.find("notice: none"), std::string::npos) << second.output;
}

TEST_F(QvplayerTest, TheDeviceIdentifierStaysAndFirstRunSettingsAreWrittenOnce) {
    const std::string app = bundle("app.js", R"(
        qv.registerApp('qvPlayer2_2', () => {
          qv.host.print('uuid ' + qv.modules.QvDeviceID.DeviceUUID + ' ' + qv.launchArguments.tag);
          qv.host.exit(0);
        });)");
    auto args = headless(app);
    // "--arg tag=first" reaches the script as qv.launchArguments.tag, which it prints after the
    // identifier.
    args.insert(args.end(), {"--automation", "--arg", "tag=first"});
    ::setenv("QV_LOG", "info", 1);
    Outcome first = run(args);
    ::unsetenv("QV_LOG");
    ASSERT_EQ(first.status, 0) << first.output;
    const auto at = first.output.find("uuid ");
    ASSERT_NE(at, std::string::npos) << first.output;
    // 5 is the length of "uuid " and 36 the length of a UUID written with its hyphens.
    const std::string uuid = first.output.substr(at + 5, 36);
    EXPECT_NE(first.output.find(uuid + " first"), std::string::npos);
    // The identifier is the script's to show: the log at info level does not carry it.
    EXPECT_EQ(first.output.find(uuid), at + 5) << first.output;
    // The records of downloads and the crash reports are this user's alone.
    auto mode = [](const std::string& path) {
        // The mask leaves only the nine read, write and execute bits, so the comparisons below are
        // exact: one extra bit for group or others fails them.
        return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    };
    EXPECT_EQ(mode(dir.file("home/data/Qv_DownloadVideoCaches.sqlite")),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A folder needs the execute bit to be entered, so its owner has all three rights where the
    // file has two.
    EXPECT_EQ(mode(dir.file("home/state/crashes")), std::filesystem::perms::owner_all);

    // The learner changes the download limit; the next launch keeps it.
    const std::string settings = dir.file("home/config/defaults.plist");
    {
        // Lives only in this block, so the test's own settings object is gone before the next
        // launch opens the same file.
        foundation::UserDefaults defaults(settings);
        // The value that the first launch wrote. The test then changes it to 5, so a second launch
        // that wrote its first-run settings again would bring back 2.
        EXPECT_EQ(defaults.integerForKey("HWDownloadMaxConcurrentCountKey"), 2);
        EXPECT_TRUE(defaults.boolForKey("HWDownloadAllowsCellularAccessKey"));
        EXPECT_TRUE(defaults.boolForKey("HWProjectOnceKey"));
        defaults.setInteger(5, "HWDownloadMaxConcurrentCountKey");
    }
    Outcome second = run(args);
    ASSERT_EQ(second.status, 0) << second.output;
    // The second launch has to print the identifier taken from the first one's output.
    EXPECT_NE(second.output.find("uuid " + uuid), std::string::npos) << second.output;
    EXPECT_EQ(foundation::UserDefaults(settings).integerForKey("HWDownloadMaxConcurrentCountKey"), 5);
}

TEST_F(QvplayerTest, TheCourseApplicationKeepsDownloadsInsideTheirFolder) {
    // A catalogue's lesson ids become file names; the catalogue comes from outside.
    const std::string script = bundle("paths.js", R"(
        for (const id of ['lesson-1', '../../../x', 'a/b', '..', '', '第一课'])
          qv.host.print('path ' + Downloads.pathFor({id, file: 'x/evil.desktop'}));
        qv.host.exit(0);)");
    // No bundle is named here, unlike in headless(): the script uses the Downloads object of the
    // application that starts by itself, and "downloads=" tells it the folder.
    Outcome o = run({"--headless", "--home", dir.file("home"), "--arg", "downloads=" + dir.file("dl"),
                     "--automation", script});
    ASSERT_EQ(o.status, 0) << o.output;
    std::istringstream lines(o.output);
    std::vector<std::string> paths;
    // Takes only the lines that begin with "path " and cuts off those 5 characters; log lines in
    // the same output are passed over.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("path ", 0) == 0)
            paths.push_back(line.substr(5));
    // One path for each of the six ids, and it must hold before paths[0] is read.
    ASSERT_EQ(paths.size(), 6u) << o.output;
    // A harmless id keeps its name. Of 'x/evil.desktop' only the ending is used, not its folder.
    EXPECT_EQ(paths[0], dir.file("dl") + "/lesson-1.desktop");
    std::set<std::string> distinct(paths.begin(), paths.end());
    // Two lessons must never share a file, so ids that need changing, such as '..' and the empty
    // one, still have to end up with different names.
    EXPECT_EQ(distinct.size(), paths.size());
    for (const auto& path : paths) {
        // The parent must be the folder itself: 'a/b' may not even create a folder below it.
        EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(dir.file("dl"))) << path;
        EXPECT_EQ(path.find(".."), std::string::npos) << path;
    }
}

TEST_F(QvplayerTest, AFatalErrorAtLaunchLeavesOneReport) {
    // The alert holds for its 4 seconds while the loop turns: the watchdog has nothing to say.
    const std::string app =
        bundle("launch.js", "qv.registerApp('qvPlayer2_2', () => { missingAtLaunch(); });");
    Outcome r = run(headless(app));
    // 70 is the status after a fatal script error, apart from the 2 of a refused launch.
    EXPECT_EQ(r.status, 70) << r.output;
    EXPECT_GE(r.seconds, 4.0);
    std::vector<std::string> texts;
    for (const auto& f : std::filesystem::directory_iterator(dir.file("home/state/crashes")))
        if (f.path().filename().string().rfind("crash-", 0) == 0)
            texts.push_back(testing_support::readWholeFile(f.path().string()));
    // Exactly one, from the error itself; a second would mean that the wait was taken for a stall.
    // It is also what makes texts[0] valid.
    ASSERT_EQ(texts.size(), 1u) << r.output;
    EXPECT_NE(texts[0].find("missingAtLaunch"), std::string::npos) << texts[0];
}

// Starts the program by hand, because run() returns only after the end and this test has to send a
// signal in the middle.
TEST_F(QvplayerTest, ARunawayScriptDoesNotKeepTheApplicationFromEnding) {
    // The word is printed just before the endless loop begins, so seeing it in the output means
    // that the script is about to hang.
    const std::string app = bundle("loop.js", R"(
        qv.registerApp('qvPlayer2_2', () => { setTimeout(() => { qv.host.print('looping'); for (;;) {} }, 100); });)");
    auto args = headless(app);
    args.insert(args.end(), {"--automation"});
    args.insert(args.begin(), QVPLAYER_PATH);
    const std::string out = dir.file("loop.out");
    pid_t pid = testing_support::spawnProgram(args, out);
    ASSERT_GT(pid, 0);
    // Waits up to 1000 times 10 ms, 10 seconds, for the word. The 300 ms after that make sure that
    // the loop itself is running when the signal arrives.
    for (int i = 0; i < 1000 && testing_support::readWholeFile(out).find("looping") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        // WNOHANG returns 0 while the process lives and its pid once it has ended. 500 rounds of
        // 10 ms give it about 5 seconds.
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A process that did not end is killed and collected, so nothing keeps spinning after the
    // test. ended stays false, and the check below still fails.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << testing_support::readWholeFile(out);
    // An exit with 0 and not a death by SIGTERM: the application has to catch the signal and end
    // in order despite the busy script.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing_support::readWholeFile(out);
}

TEST_F(QvplayerTest, AnUncaughtErrorInAPackagedBundleEndsInTheFatalAlert) {
    const std::string app = bundle("broken.js", R"(
        qv.registerApp('qvPlayer2_2', (root) => {
          root.add(qv.ui.create('Text', {text: 'about to fail'}));
          setTimeout(() => { undefinedFunction(); }, 300);
        });)");
    auto args = headless(app);
    // A picture every half second gives several chances to catch the alert during the 4 seconds it
    // holds.
    args.insert(args.end(), {"--screenshot-every", "0.5", "--screenshot-dir", dir.file("shots")});
    Outcome r = run(args);
    EXPECT_EQ(r.status, 70) << r.output;
    EXPECT_GE(r.seconds, 4.0);
    // The alert has no button, so the application must end by itself within a bounded time.
    EXPECT_LT(r.seconds, 15.0);
    EXPECT_NE(r.output.find("undefinedFunction is not defined"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("broken.js:4"), std::string::npos) << r.output;
    // A picture taken while it held: the alert, with no button.
    bool sawAlert = false;
    // One dimmed picture is enough, as those taken before the error show the normal screen. A file
    // that cannot be read as an image is passed over.
    for (const auto& shot : std::filesystem::directory_iterator(dir.file("shots"))) {
        auto image = ui::Image::fromPNGFile(shot.path().string());
        // The alert dims the screen behind its card.
        if (image && image->pixelAt(5, 5).red < 0.8)
            sawAlert = true;
    }
    EXPECT_TRUE(sawAlert);
    // And the crash report that the next start may send.
    int reports = 0;
    // Only names that begin with "crash-" count as reports; other files in the folder are ignored.
    for (const auto& f : std::filesystem::directory_iterator(dir.file("home/state/crashes")))
        if (f.path().filename().string().rfind("crash-", 0) == 0) {
            ++reports;
            EXPECT_NE(testing_support::readWholeFile(f.path().string()).find("kind: script error"),
                      std::string::npos);
        }
    EXPECT_EQ(reports, 1);
}

// The bundle itself loads and runs, so this ends as a fatal error with 70 and not with the 2 of a
// bundle that cannot be loaded.
TEST_F(QvplayerTest, AnApplicationNameNoBundleRegisteredIsFatal) {
    Outcome r = run(headless(bundle("other.js", "qv.registerApp('somethingElse', () => {});")));
    EXPECT_EQ(r.status, 70);
    EXPECT_NE(r.output.find("no application \"qvPlayer2_2\""), std::string::npos) << r.output;
}

// The counterpart to the packaged bundle: the same kind of uncaught error, but from a bundle
// loaded over HTTP, must not end the application.
TEST_F(QvplayerTest, ADevelopmentServersErrorShowsAndTheApplicationGoesOn) {
    testing_support::TestHttpServer server;
    // The error comes at 100 ms and the sign of life at 1500 ms, so the second timer proves that
    // scripts still run well after the failure.
    server.addResource("/index.bundle", testing_support::TestHttpServer::contentResource(R"(
        qv.registerApp('qvPlayer2_2', () => {
          setTimeout(() => { throw new Error('from the server'); }, 100);
          setTimeout(() => { qv.host.print('still alive'); qv.host.exit(0); }, 1500);
        });)"));
    Outcome r = run(
        {"--headless", "--home", dir.file("home"), "--bundle", server.url("/index.bundle"), "--automation"});
    // The script's own exit with 0 was reached; the fatal path would have given 70.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("from the server"), std::string::npos);
    EXPECT_NE(r.output.find("still alive"), std::string::npos);
}

} // namespace
