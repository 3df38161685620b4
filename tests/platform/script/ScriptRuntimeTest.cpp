// The script runtime from both sides: values crossing the bridge, modules and their
// queues, events and the listener count, elements and native components, timers,
// promises, fetch, errors with their place, and automation.

#include "ScriptTestSupport.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/ScrollView.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/Label.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

using foundation::Value;
using testing_support::ProbeLog;
using testing_support::ScriptTest;

namespace {

// Each test drives the script runtime from both ends: start() brings it up, run() executes a piece
// of JavaScript, and the script sends its findings through qv.modules.Probe.report, which
// reports(n) hands back as native values in the order they arrived. Tests about elements register
// an application in the script and then start it with runApplication on the root's view. Whatever
// shapes the runtime, such as the module list or the home folder, is changed before start(). The
// fixture adds nothing of its own to ScriptTest.
class ScriptRuntimeTest : public ScriptTest {};

// The value goes from script to native code, back to the script as an event and out again through
// Probe, so what is checked here has been converted in both directions. The listener is added
// before the call, because an event without a listener is dropped.
TEST_F(ScriptRuntimeTest, ValuesCrossBothWays) {
    start();
    ASSERT_TRUE(run(R"(
        qv.events.addListener('Echo', 'Echoed', (body) => qv.modules.Probe.report({back: body.value}));
        qv.modules.Echo.echo({i: 7, neg: -3, d: 1.5, big: 2 ** 53, huge: 1e300, s: '文字', t: true,
                              arr: [1, null, 'x'], nested: {deep: {er: [false]}}, n: null, u: undefined,
                              date: new Date(1500000000000)});
    )"));
    auto values = reports(1);
    ASSERT_EQ(values.size(), 1u);
    const Value& back = values[0]["back"];
    ASSERT_TRUE(back.isDictionary()) << values[0].description();
    // Script numbers have one type, so the kind is chosen by value: the whole number 7 arrives as
    // an Integer, 1.5 as a Double.
    EXPECT_EQ(back["i"].kind(), Value::Kind::Integer);
    EXPECT_EQ(back["i"].integerValue(), 7);
    EXPECT_EQ(back["neg"].integerValue(), -3);
    EXPECT_EQ(back["d"].kind(), Value::Kind::Double);
    EXPECT_EQ(back["d"].doubleValue(), 1.5);
    // 2 ** 53 still fits a 64-bit integer and stays exact. 1e300 is a whole number too, but lies
    // far outside that range and so stays a Double.
    EXPECT_EQ(back["big"].kind(), Value::Kind::Integer);
    EXPECT_EQ(back["big"].integerValue(), 9007199254740992);
    EXPECT_EQ(back["huge"].kind(), Value::Kind::Double);
    EXPECT_EQ(back["s"].text(), "文字");
    EXPECT_EQ(back["t"].kind(), Value::Kind::Bool);
    ASSERT_EQ(back["arr"].array().size(), 3u);
    // Inside an array a null keeps its place, so [1, null, 'x'] is still three long and the
    // indexes do not shift.
    EXPECT_TRUE(back["arr"].array()[1].isNull());
    EXPECT_EQ(back["nested"]["deep"]["er"].array()[0].kind(), Value::Kind::Bool);
    // In a dictionary, null and undefined entries are left out altogether, so the test is for a
    // missing key and not for a null value. Later tests rely on this as well.
    EXPECT_FALSE(back.contains("n"));
    EXPECT_FALSE(back.contains("u"));
    EXPECT_EQ(back["date"].kind(), Value::Kind::Date);
    // A script Date counts milliseconds and the native one seconds: 1500000000000 / 1000 =
    // 1500000000.
    EXPECT_EQ(back["date"].date().secondsSince1970, 1500000000.0);
}

// The bad values are a function, a symbol, an object that holds itself, a function two arrays deep
// and a BigInt. Each must throw inside report() before anything is logged, so that the catch block
// makes the only entry for it; a value that got through would add 'crossed' and shift the rest.
TEST_F(ScriptRuntimeTest, WhatCannotCrossIsATypeErrorNotACrash) {
    start();
    ASSERT_TRUE(run(R"(
        const cyclic = {a: 1}; cyclic.self = cyclic;
        for (const bad of [{f() {}}, {s: Symbol('x')}, cyclic, [1, [2, () => 3]], {b: 10n}]) {
          try { qv.modules.Probe.report(bad); qv.modules.Probe.report('crossed'); }
          catch (e) { qv.modules.Probe.report({name: e.name, message: e.message}); }
        }
        qv.modules.Probe.report('still running');
    )"));
    // Five refusals and the closing 'still running' make six.
    auto values = reports(6);
    ASSERT_EQ(values.size(), 6u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(values[i]["name"].text(), "TypeError") << values[i].description();
        EXPECT_NE(values[i]["message"].text().find("cannot be passed"), std::string::npos);
    }
    EXPECT_EQ(values[5].text(), "still running");
    // The script caught all five errors itself, so none may turn up among the uncaught ones.
    EXPECT_TRUE(errors.empty());
}

TEST_F(ScriptRuntimeTest, ModulesTheirConstantsAndQueues) {
    // A second module of a name already taken is refused, even one set up elsewhere: the
    // first one listed stays, set up where it asked.
    auto second = modules.modules.at(1);
    // The copy is picked by position, so its name is checked first: with any other module the
    // doubled name below would not be the one the expectations look at.
    ASSERT_EQ(second.name, "Echo");
    second.setUp = script::SetUp::OwnQueue;
    modules.modules.push_back(second);
    // The list of view managers gets a repeated entry too, and the runtime has to start with it
    // all the same.
    modules.viewManagers.push_back(modules.viewManagers.at(0));
    start();
    auto echo = runtime->moduleNamed("Echo");
    ASSERT_TRUE(echo);
    EXPECT_TRUE(std::static_pointer_cast<void>(echo) != nullptr);
    ASSERT_TRUE(run(R"(
        const P = qv.modules.Probe;
        P.report({answer: qv.modules.Echo.Answer, name: qv.modules.Echo.Name, main: qv.modules.Echo.SetUpOnMain,
                  names: Object.keys(qv.modules).sort(), probeMethods: Object.keys(P),
                  result: P.report('second')});
    )"));
    auto values = reports(2);
    ASSERT_EQ(values.size(), 2u);
    // Calls run in the order they were made, on the module's queue: the inner one first.
    EXPECT_EQ(values[0].text(), "second");
    // Constants are plain properties of the module object in the script, next to its methods.
    EXPECT_EQ(values[1]["answer"].integerValue(), 42);
    EXPECT_EQ(values[1]["name"].text(), "回声");
    // The refused copy asked for OwnQueue, so a true value here also shows that it did not take
    // the place of the first Echo.
    EXPECT_TRUE(values[1]["main"].boolValue()); // its set-up ran on the main thread, as listed
    // The script sorts the names, so the order of registration does not matter; a second Echo
    // would show as a third entry.
    EXPECT_EQ(values[1]["names"].description(),
              Value(foundation::Array{Value("Echo"), Value("Probe")}).description());
    EXPECT_EQ(values[1]["probeMethods"].description(),
              Value(foundation::Array{Value("report")}).description());
    // The inner report('second') ran while the outer argument was still being built. It returned
    // undefined, and an undefined entry is dropped on the way across.
    EXPECT_FALSE(values[1].contains("result")); // methods answer undefined
}

// The script compares each sequence number with its position, so a lost, repeated or swapped event
// makes "ordered" false. On the 200th event it removes its listener, asks for five more and looks
// again 50 ms later.
TEST_F(ScriptRuntimeTest, EventsNeedListenersAndKeepTheirOrderFromAnotherThread) {
    start();
    ASSERT_TRUE(run(R"(
        qv.modules.Echo.echo({dropped: true}); // nobody listens yet
        try { qv.events.addListener('Echo', 'Nothing', () => {}); }
        catch (e) { qv.modules.Probe.report({error: e.message}); }
        const seen = [];
        const sub = qv.events.addListener('Echo', 'Burst', (b) => {
          seen.push(b.seq);
          if (seen.length === 200) {
            qv.modules.Probe.report({count: seen.length, ordered: seen.every((v, i) => v === i)});
            sub.remove();
            qv.modules.Echo.burst({count: 5}); // no listener any more: dropped
            setTimeout(() => qv.modules.Probe.report({after: seen.length}), 50);
          }
        });
        qv.modules.Echo.burst({count: 200});
    )"));
    auto values = reports(2);
    ASSERT_EQ(values.size(), 2u);
    // Listening for an event the module does not declare throws at once, and the message names the
    // ones it does declare, which helps with a misspelt name.
    EXPECT_NE(values[0]["error"].text().find("Echo does not declare \"Nothing\""), std::string::npos);
    EXPECT_NE(values[0]["error"].text().find("Echoed, Burst"), std::string::npos);
    EXPECT_EQ(values[1]["count"].integerValue(), 200);
    EXPECT_TRUE(values[1]["ordered"].boolValue());
    // The third report hangs on a script timer, which fires only when the loop's clock moves on.
    // Each round of the wait therefore advances it by 0.1 s, past the 50 ms.
    ASSERT_TRUE(waitFor([&] {
        loop().advance(foundation::seconds(0.1));
        return ProbeLog::shared().size() >= 3;
    }));
    // 205 here would mean that the second burst still reached the removed listener.
    EXPECT_EQ(ProbeLog::shared().values()[2]["after"].integerValue(), 200);
}

TEST_F(ScriptRuntimeTest, TimersIntervalsAndPromisesRunOnTheMainLoop) {
    start();
    ASSERT_TRUE(run(R"(
        const P = qv.modules.Probe;
        const order = [];
        setTimeout(() => order.push('b'), 200);
        setTimeout((x) => order.push(x), 100, 'a');
        const cancelled = setTimeout(() => order.push('never'), 150);
        clearTimeout(cancelled);
        let ticks = 0;
        const every = setInterval(() => { if (++ticks === 3) clearInterval(every); }, 100);
        queueMicrotask(() => order.push('micro'));
        (async () => { await null; order.push('await'); })();
        setTimeout(() => P.report({order, ticks}), 1000);
    )"));
    // Twelve steps of 0.1 s make 1.2 s, enough for the report due at 1000 ms. The small steps let
    // the timers at 100 and 200 ms come due one after the other.
    for (int i = 0; i < 12; ++i)
        loop().advance(foundation::seconds(0.1));
    auto values = reports(1);
    ASSERT_EQ(values.size(), 1u);
    // Microtasks run before any timer, in the order they were queued: first 'micro', then the
    // continuation after await. 'a' was set after 'b' but is due earlier, at 100 ms against 200,
    // and it arrives as the extra argument of setTimeout. 'never' was cleared before its 150 ms
    // were over.
    EXPECT_EQ(values[0]["order"].description(),
              Value(foundation::Array{Value("micro"), Value("await"), Value("a"), Value("b")}).description());
    // The interval clears itself from within its own third call. Had that failed, it would have
    // gone on ticking until the report at 1000 ms.
    EXPECT_EQ(values[0]["ticks"].integerValue(), 3);
}

TEST_F(ScriptRuntimeTest, FetchSpeaksHttpOnly) {
    testing_support::TestHttpServer server;
    server.addResource("/catalogue.json", testing_support::TestHttpServer::contentResource(
                                              R"({"courses": [{"title": "课程"}]})"));
    // The script learns the server's address from its launch arguments, since the address is known
    // only once the server is up.
    start({{"server", server.url("")}});
    ASSERT_TRUE(run(R"(
        const P = qv.modules.Probe;
        (async () => {
          const r = await fetch(qv.launchArguments.server + '/catalogue.json');
          P.report({status: r.status, ok: r.ok, title: (await r.json()).courses[0].title});
          const missing = await fetch(qv.launchArguments.server + '/missing');
          P.report({status: missing.status, ok: missing.ok});
          for (const url of ['http://127.0.0.1:1/refused', 'file:///etc/passwd']) {
            try { await fetch(url); P.report('fetched ' + url); }
            catch (e) { P.report({name: e.name, message: e.message}); }
          }
        })();
    )"));
    // The script awaits each fetch before the next, so the four reports come in the order of the
    // requests.
    auto values = reports(4);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0]["status"].integerValue(), 200);
    EXPECT_TRUE(values[0]["ok"].boolValue());
    EXPECT_EQ(values[0]["title"].text(), "课程");
    // An HTTP error status is still an answer: the promise resolves with ok false. It rejects only
    // when there is no response to give, as in the two cases below.
    EXPECT_EQ(values[1]["status"].integerValue(), 404);
    EXPECT_FALSE(values[1]["ok"].boolValue());
    // A connection that fails rejects with a TypeError, as fetch does in browsers.
    EXPECT_EQ(values[2]["name"].text(), "TypeError");
    EXPECT_FALSE(values[2]["message"].text().empty());
    // The file address is turned down for its scheme, with a plain Error whose text says which
    // schemes are accepted, so a script can tell it from a network failure.
    EXPECT_EQ(values[3]["name"].text(), "Error");
    EXPECT_NE(values[3]["message"].text().find("only http and https"), std::string::npos);
}

TEST_F(ScriptRuntimeTest, FetchKeepsWhatTheScriptAllowsAndRedirectsOnlyWhereItSays) {
    testing_support::TestHttpServer course, elsewhere;
    course.addResource("/big", testing_support::TestHttpServer::generatedResource(1 << 20, 7));
    // Both servers would accept the POST. Which one got it can therefore be read from the status
    // the script sees and from the other server's log.
    for (auto* server : {&course, &elsewhere}) {
        auto endpoint = testing_support::TestHttpServer::contentResource("{}");
        endpoint.acceptsBody = true;
        server->addResource("/progress", endpoint);
    }
    testing_support::TestHttpServer::Fault moved;
    moved.redirectTo = elsewhere.url("/progress");
    moved.redirectStatus = 307; // a redirect that keeps the method and the body
    // The fault makes the first server answer with the redirect in place of its own resource. The
    // target has another port, which makes it another origin.
    course.setFault("/progress", moved);
    start({{"server", course.url("")}});
    ASSERT_TRUE(run(R"(
        const P = qv.modules.Probe;
        const server = qv.launchArguments.server;
        (async () => {
          for (const maxBytes of [1000, undefined]) {
            const r = await fetch(server + '/big', {maxBytes});
            P.report({status: r.status, length: (await r.text()).length, truncated: r.truncated});
          }
          const post = (redirect) => fetch(server + '/progress', {method: 'POST', body: '{"learner":"a"}', redirect});
          P.report({status: (await post('same-origin')).status});
          P.report({status: (await post(undefined)).status});
          try { await post('anywhere'); } catch (e) { P.report({name: e.name}); }
        })();
    )"));
    auto values = reports(5);
    // Uncaught script errors are listed before the count is asserted, so that a run with too few
    // reports also shows why.
    for (const auto& e : errors)
        ADD_FAILURE() << e.message;
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0]["status"].integerValue(), 200);
    // A body over maxBytes is cut at the limit and flagged, not rejected: of 1048576 bytes the
    // script gets 1000, and the status stays 200.
    EXPECT_EQ(values[0]["length"].integerValue(), 1000);
    EXPECT_TRUE(values[0]["truncated"].boolValue());
    // Without a limit from the script, the whole 1 << 20 = 1048576 arrives and truncated is false.
    EXPECT_EQ(values[1]["length"].integerValue(), 1 << 20);
    EXPECT_FALSE(values[1]["truncated"].boolValue());
    EXPECT_EQ(values[2]["status"].integerValue(), 307) << "a redirect elsewhere is answered as it came";
    // With no redirect mode given, the redirect is followed to the other server, whose own 200
    // comes back.
    EXPECT_EQ(values[3]["status"].integerValue(), 200);
    // A redirect mode that is not known rejects the call and is not treated as the default, which
    // would have followed the redirect.
    EXPECT_EQ(values[4]["name"].text(), "Error");
    // Only the POST that was told to follow anywhere reached the other server (which logs
    // a request after answering it: its log is waited for).
    auto postsSeen = [&] {
        int posts = 0;
        for (const auto& entry : elsewhere.log())
            posts += entry.method == "POST" && entry.body == R"({"learner":"a"})";
        return posts;
    };
    // The result of the wait is not checked here, because the count below fails with a clearer
    // message. That count must be exactly 1: neither the 'same-origin' POST nor the one with the
    // unknown mode may show up there.
    waitFor([&] { return postsSeen() >= 1; });
    EXPECT_EQ(postsSeen(), 1);
}

TEST_F(ScriptRuntimeTest, UncaughtErrorsCarryTheirPlaceAndNeverTakeNativeStateDown) {
    start();
    EXPECT_FALSE(run("const a = 1;\n\nfunction f() { throw new Error('boom'); }\nf();\n", "bundle.js"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("boom"), std::string::npos);
    EXPECT_EQ(errors[0].file, "bundle.js");
    EXPECT_EQ(errors[0].line, 3u);
    EXPECT_GT(errors[0].column, 0u);
    // A stack entry reads function@file:line, so this also checks that the name given to run()
    // reaches the stack.
    EXPECT_NE(errors[0].stack.find("f@bundle.js:3"), std::string::npos) << errors[0].stack;
    EXPECT_NE(errors[0].describe().find("(bundle.js:3:"), std::string::npos);

    // Source that does not parse never runs, yet it goes the same way as a thrown error: run()
    // answers false and the error carries the file name.
    EXPECT_FALSE(run("let = ;", "broken.js"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].file, "broken.js");
    EXPECT_NE(errors[1].message.find("SyntaxError"), std::string::npos);

    // In callbacks: a throwing timer, a rejected promise; the runtime goes on.
    ASSERT_TRUE(run(R"(
        setTimeout(() => { null.x; }, 10);
        Promise.reject(new Error('nobody caught me'));
        setTimeout(() => qv.modules.Probe.report('alive'), 20);
    )",
                    "callbacks.js"));
    // 50 ms cover both timers, the throwing one at 10 ms and the reporting one at 20 ms, so
    // 'alive' proves that the first did not stop the second.
    loop().advance(foundation::seconds(0.05));
    EXPECT_EQ(reports(1).at(0).text(), "alive");
    // Two errors from the scripts above and two from this one.
    ASSERT_EQ(errors.size(), 4u);
    // The rejection comes before the timer's error although the timer was set first: it needs no
    // clock, while the timer waits for its 10 ms.
    EXPECT_NE(errors[2].message.find("Unhandled promise rejection"), std::string::npos);
    EXPECT_NE(errors[2].message.find("nobody caught me"), std::string::npos);
    EXPECT_NE(errors[3].message.find("TypeError"), std::string::npos);
    EXPECT_EQ(errors[3].line, 2u);
}

TEST_F(ScriptRuntimeTest, RegisteredApplicationsStartWithTheRootElement) {
    start();
    ASSERT_TRUE(run(R"(
        qv.registerApp('demo', (root, props) => {
          qv.modules.Probe.report({type: root.type, props, children: root.children.length});
          root.add(qv.ui.create('Text', {text: '你好', style: {fontSize: 20}}));
        });
    )"));
    std::string error;
    // An unregistered name fails with a message that quotes it. No script function is called, so
    // the only report further down is that of 'demo'.
    EXPECT_FALSE(runtime->runApplication("other", root->view(), {}, &error));
    EXPECT_NE(error.find("\"other\""), std::string::npos);
    ASSERT_TRUE(runtime->runApplication("demo", root->view(), {}, &error)) << error;
    auto values = reports(1);
    EXPECT_EQ(values[0]["type"].text(), "View");
    // The empty dictionary passed to runApplication reaches the script's function as its props.
    EXPECT_TRUE(values[0]["props"].dictionary().empty());
    ASSERT_EQ(root->view()->subviews().size(), 1u);
    // The script's Text element is shown by a native Label, placed directly in the root's view.
    auto* label = dynamic_cast<ui::Label*>(root->view()->subviews()[0].get());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "你好");
    // The script gives no height, so a frame taller than the 20 point font means that the style
    // arrived and the text was measured.
    EXPECT_GT(label->frame().height(), 20);
}

TEST_F(ScriptRuntimeTest, ChildrenKeepTheirOrderThroughRemovalsAndInsertions) {
    start();
    ASSERT_TRUE(run(R"(
        qv.registerApp('order', (root) => {
          const kids = ['a', 'b', 'c', 'd', 'e', 'f'].map((t) => qv.ui.create('Text', {text: t}));
          for (const k of kids) root.add(k);
          kids[1].remove();
          kids[3].remove();
          root.add(kids[3], 1);                      // into a list with a hole before it
          root.add(qv.ui.create('Text', {text: 'g'})); // at the end, after the holes
          root.add(kids[0]);                           // moved to the end
          kids[5].remove();
          root.add(kids[1], 0);                        // back in the same turn, first
          qv.modules.Probe.report(root.children.map((c) => c.type).length);
        });
    )"));
    ASSERT_TRUE(runtime->runApplication("order", root->view(), {}, nullptr));
    // This is the script's own count of the children; the views below must agree with it.
    EXPECT_EQ(reports(1).at(0).integerValue(), 6);
    std::string shown;
    for (const auto& v : root->view()->subviews())
        shown += dynamic_cast<ui::Label&>(*v).text();
    // Step by step: abcdef without b and d is acef; d at index 1 gives adcef; g at the end gives
    // adcefg; a, added again, moves to the end: dcefga; without f it is dcega; b at index 0 gives
    // bdcega. Indexes count only the children present, not the places of removed ones.
    EXPECT_EQ(shown, "bdcega");
    // The layout stacks them in that order too.
    double y = -1;
    // Starting from -1 lets the first view sit at 0; after that each view must lie strictly lower
    // than the one before.
    for (const auto& v : root->view()->subviews()) {
        EXPECT_GT(v->frame().y(), y);
        y = v->frame().y();
    }
}

TEST_F(ScriptRuntimeTest, ComponentsTakeTypedPropertiesAndBubbleEvents) {
    start();
    ASSERT_TRUE(run(R"(
        qv.registerApp('demo', (root) => {
          const s = qv.ui.create('Swatch', {count: '12', colour: {r: 1, g: 0, b: 0},
                                            onTouched: (body) => qv.modules.Probe.report({touched: body.count})});
          root.add(s);
          s.set({count: 3.9});
          s.set({count: {}}); // not an integer: ignored
          try { qv.ui.create('Nothing'); } catch (e) { qv.modules.Probe.report({error: e.message}); }
        });
    )"));
    ASSERT_TRUE(runtime->runApplication("demo", root->view(), {}, nullptr));
    auto values = reports(2);
    ASSERT_EQ(values.size(), 2u);
    // The message for an unknown type also lists the known ones, the component Swatch among them.
    EXPECT_NE(values[0]["error"].text().find("No element type \"Nothing\""), std::string::npos);
    EXPECT_NE(values[0]["error"].text().find("Swatch"), std::string::npos);
    // "12" became 12, then 3.9 became 3; the object was refused.
    EXPECT_EQ(values[1]["touched"].integerValue(), 3);
    ASSERT_EQ(root->view()->subviews().size(), 1u);
    // The script's colour has no alpha, which is taken as 1, fully opaque.
    EXPECT_EQ(root->view()->subviews()[0]->backgroundColor(), (ui::Color{1, 0, 0, 1}));
}

TEST_F(ScriptRuntimeTest, PressesLayoutEventsAndAutomation) {
    start();
    ASSERT_TRUE(run(R"(
        qv.registerApp('demo', (root) => {
          const box = qv.ui.create('View', {style: {height: 100, margin: 20, backgroundColor: '#3366FF'},
            onPress: () => qv.modules.Probe.report('pressed'),
            onLayout: (f) => qv.modules.Probe.report({layout: f})});
          root.add(box);
          root.add(qv.ui.create('Button', {title: 'OK', style: {height: 40}}));
          (async () => {
            await new Promise((resolve) => setTimeout(resolve, 0)); // laid out by then
            await qv.host.tap(50, 50);
            const tree = qv.host.views();
            qv.host.print('classes ' + tree.class + ' ' + JSON.stringify(box.frame));
          })();
        });
    )"));
    ASSERT_TRUE(runtime->runApplication("demo", root->view(), {}, nullptr));
    auto values = reports(2);
    // Further layout reports may follow the first two, so this asks for at least two and then
    // relies only on the order of those.
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values[0]["layout"]["x"].doubleValue(), 20);
    EXPECT_EQ(values[0]["layout"]["y"].doubleValue(), 20);
    // The window is 375 wide and the box keeps a margin of 20 on both sides: 375 - 40 = 335. The
    // tap at (50, 50) therefore falls inside the box, which covers 20 to 355 across and 20 to 120
    // down.
    EXPECT_EQ(values[0]["layout"]["width"].doubleValue(), 375 - 40);
    EXPECT_EQ(values[0]["layout"]["height"].doubleValue(), 100);
    EXPECT_EQ(values[1].text(), "pressed");
    // The printed line comes after the awaited tap and does not go through Probe, so it needs a
    // wait of its own.
    ASSERT_TRUE(waitFor([&] { return !printed.empty(); }));
    EXPECT_EQ(printed[0], R"(classes ui::Window {"height":100,"width":335,"x":20,"y":20})");
    // Turning the device lays out again and reports the new frame.
    host->rotateDevice(3);
    auto after = reports(3);
    ASSERT_GE(after.size(), 3u);
    // On its side the window is 667 wide, so the box becomes 667 - 40 = 627. The script did
    // nothing for this; onLayout runs again because the frame changed.
    EXPECT_EQ(after[2]["layout"]["width"].doubleValue(), 667 - 40);
}

TEST_F(ScriptRuntimeTest, KeysTheWheelAndHeldGesturesGoThroughTheHost) {
    start();
    std::vector<ui::KeyPress> keys;
    auto owner = std::make_shared<int>(0);
    // The handler is registered under an owner and taken off again by that owner's pointer. It
    // refers to the local keys, so it must not stay registered after the test ends.
    ui::Application::shared().addKeyHandler(owner, [&](const ui::KeyPress& key) {
        keys.push_back(key);
        return key.name != "l"; // left to the host: it turns the device
    });
    // The button is made natively, not by the script, to show that qv.host.views() describes views
    // of any origin. At y 600 it lies clear of the list and the pressable view, which end at 300.
    auto button = ui::Button::create({0, 600, 40, 40});
    button->setImage(ui::Image::imageNamed("full_a"));
    button->setSelected(true);
    root->view()->addSubview(button);
    ASSERT_TRUE(run(R"(
        qv.registerApp('input', (root) => {
          const list = qv.ui.create('ScrollView', {style: {height: 200}});
          for (let i = 0; i < 10; ++i)
            list.add(qv.ui.create('View', {style: {height: 100}}));
          root.add(list);
          root.add(qv.ui.create('View', {style: {height: 100},
                                         onPress: () => qv.modules.Probe.report('pressed')}));
          (async () => {
            await new Promise((resolve) => setTimeout(resolve, 0));
            await qv.host.key('alt+left');
            await qv.host.key('?');
            await qv.host.key('l');
            await qv.host.wheel(50, 100, -2);
            await qv.host.pointerDown(50, 250);
            await qv.host.pointerMove(52, 251);
            await qv.host.pointerUp(52, 251);
            const find = (v, cls) => v.class === cls ? v : v.children.map((c) => find(c, cls)).find((x) => x);
            qv.modules.Probe.report({button: find(qv.host.views(), 'ui::Button')});
          })();
        });
    )"));
    ASSERT_TRUE(runtime->runApplication("input", root->view(), {}, nullptr));
    auto values = reports(2);
    ASSERT_EQ(values.size(), 2u);
    // The pointer goes down at y 250, inside the view that follows the 200 point list, and moves
    // by only 2 and 1 points before it is let go. That still counts as a press.
    EXPECT_EQ(values[0].text(), "pressed");
    EXPECT_EQ(values[1]["button"]["image"].text(), "full_a");
    EXPECT_TRUE(values[1]["button"]["selected"].boolValue());
    // The handler notes a key before it decides, so 'l' is among the three although it was
    // declined.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], (ui::KeyPress{"left", true, false, false}));
    EXPECT_EQ(keys[1].name, "?");
    // Only because the handler answered false for 'l' did the key reach the host, which turned the
    // device.
    EXPECT_EQ(ui::Device::currentDevice().orientation(), ui::DeviceOrientationLandscapeLeft);
    // Two notches towards the user scroll the list two steps down.
    std::function<ui::ScrollView*(ui::View&)> findList = [&](ui::View& v) -> ui::ScrollView* {
        if (auto* list = dynamic_cast<ui::ScrollView*>(&v))
            return list;
        for (const auto& child : v.subviews())
            if (auto* found = findList(*child))
                return found;
        return nullptr;
    };
    ui::ScrollView* list = findList(*root->view());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->contentOffset().y, 2 * ui::ScrollView::kLineStep);
    // This has to come before the paging keys: the handler takes every key except 'l', so none of
    // them would reach the list.
    ui::Application::shared().removeKeyHandler(owner.get());

    // With no player taking them, the paging keys move the page's list (200 points showing
    // 1000): a page keeps a line in sight, and the ends hold.
    const double page = 200 - ui::ScrollView::kLineStep;
    // Each row starts from the offset the row before it left, so their order matters. "moved" is
    // what deliverKey answers: false once the list is at its end. The furthest offset is 1000 -
    // 200 = 800.
    const struct {
        const char* key;
        bool moved;
        double offset;
    } paging[] = {{"pagedown", true, 2 * ui::ScrollView::kLineStep + page},
                  {"end", true, 800},
                  {"pagedown", false, 800},
                  {"pageup", true, 800 - page},
                  {"home", true, 0},
                  {"pageup", false, 0}};
    for (const auto& p : paging) {
        EXPECT_EQ(ui::deliverKey(ui::KeyPress{p.key}), p.moved) << p.key;
        EXPECT_EQ(list->contentOffset().y, p.offset) << p.key;
    }
}

// A text field takes the focus when clicked; then typed text (Chinese too) goes into it,
// Backspace takes one character, Enter submits, and the keys that type do not reach a
// player's handler. A click elsewhere takes the focus away.
TEST_F(ScriptRuntimeTest, ATextInputTakesTypedTextWhileItHasTheFocus) {
    start();
    std::vector<std::string> keys;
    auto owner = std::make_shared<int>(0);
    // The handler claims every key it is offered, so the list in keys shows exactly which ones the
    // text field did not keep.
    ui::Application::shared().addKeyHandler(owner, [&](const ui::KeyPress& key) {
        keys.push_back(key.name);
        return true;
    });
    ASSERT_TRUE(run(R"(
        qv.registerApp('typing', (root) => {
          const changes = [];
          root.add(qv.ui.create('TextInput', {placeholder: 'https://…', style: {height: 40},
                                              onChange: (e) => changes.push(e.text),
                                              onSubmit: (e) => qv.modules.Probe.report({submitted: e.text, changes: changes.length})}));
          root.add(qv.ui.create('View', {style: {height: 100}}));
          (async () => {
            await new Promise((resolve) => setTimeout(resolve, 0));
            const before = await qv.host.type('x').then(() => 'typed', (e) => 'refused');
            await qv.host.tap(100, 20);
            await qv.host.type('http://例子.test/课程');
            await qv.host.compose('ni', 2); // an input method composing: no text yet, its keys its own
            await qv.host.key('backspace');
            await qv.host.type('你'); // committed
            await qv.host.key('k');
            await qv.host.key('backspace');
            await qv.host.key('backspace');
            await qv.host.key('enter');
            await qv.host.tap(100, 100);
            const after = await qv.host.type('y').then(() => 'typed', (e) => 'refused');
            await qv.host.key('k');
            qv.modules.Probe.report({before, after});
          })();
        });
    )"));
    ASSERT_TRUE(runtime->runApplication("typing", root->view(), {}, nullptr));
    auto values = reports(2);
    ASSERT_EQ(values.size(), 2u);
    // 你 is added after 课程; the first Backspace outside the composition takes it away, the second
    // takes 程. The Backspace sent while 'ni' was being composed belongs to the input method and
    // leaves the text alone. Whole characters go, though each is three bytes in UTF-8.
    EXPECT_EQ(values[0]["submitted"].text(), "http://例子.test/课");
    // The text typed, the composition committed, two characters taken.
    EXPECT_EQ(values[0]["changes"].doubleValue(), 4);
    // Typing is refused while no field has the focus: before the first tap, and again after the
    // tap at y 100, which lands on the view below the 40 point field.
    EXPECT_EQ(values[1]["before"].text(), "refused");
    EXPECT_EQ(values[1]["after"].text(), "refused");
    // The field kept "k", Backspace and Enter; the last "k" came after it lost the focus.
    EXPECT_EQ(keys, std::vector<std::string>{"k"});
    ui::Application::shared().removeKeyHandler(owner.get());
}

TEST_F(ScriptRuntimeTest, AButtonInsideAPressableElementTakesItsOwnPress) {
    start();
    ASSERT_TRUE(run(R"(
        qv.registerApp('rows', (root) => {
          const row = qv.ui.create('View', {style: {height: 100, direction: 'row'},
                                            onPress: () => qv.modules.Probe.report('row')});
          row.add(qv.ui.create('View', {style: {flex: 1}}));
          row.add(qv.ui.create('Button', {title: '下载 Download', style: {width: 120},
                                          onPress: () => qv.modules.Probe.report('button')}));
          row.add(qv.ui.create('Button', {title: 'off', style: {width: 60}}));
          root.add(row);
        });
    )"));
    ASSERT_TRUE(runtime->runApplication("rows", root->view(), {}, nullptr));
    // The taps below aim at fixed points, so the row must have been laid out first.
    settle();
    // The row is 375 wide: the flexible part takes 0 to 195, the download button 195 to 315 and
    // 'off' 315 to 375. The three taps, at 255, 345 and 40, hit one each.
    host->tap({375 - 60 - 60, 50}); // the download button
    host->tap({375 - 30, 50});      // a button without a handler: still not the row's press
    host->tap({40, 50});            // the row itself
    auto values = reports(2);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].text(), "button");
    // Had the tap on 'off' fallen through to the row, there would be one more 'row' in the log.
    EXPECT_EQ(values[1].text(), "row");
}

TEST_F(ScriptRuntimeTest, ElementsReleaseTheirViewsWhenTheScriptLetsGo) {
    start();
    ASSERT_TRUE(run(R"(
        qv.registerApp('demo', (root) => {
          for (let i = 0; i < 50; ++i) qv.ui.create('Text', {text: 'x' + i});
          const kept = root.add(qv.ui.create('View'));
          kept.remove();
          root.add(kept);
        });
    )"));
    ASSERT_TRUE(runtime->runApplication("demo", root->view(), {}, nullptr));
    // The 50 texts and the one View make 51; the root element is not in the count.
    EXPECT_EQ(runtime->elementCount(), 51u);
    runtime->collectGarbage();
    // The texts were never added to a parent and nothing refers to them once the function returns.
    // The kept View is a child of the root and stays, hence at most 1. The count is waited for,
    // since it need not drop before collectGarbage returns.
    ASSERT_TRUE(waitFor([&] { return runtime->elementCount() <= 1; }));
    // Removed and added again in the same turn, the View is shown once and outlives the
    // collection.
    EXPECT_EQ(root->view()->subviews().size(), 1u);
}

} // namespace

namespace {

TEST_F(ScriptRuntimeTest, StorageKeepsTextAcrossRuntimes) {
    testing_support::TempDir home;
    // The home folder is set before the runtime starts, so what is stored goes to the temporary
    // folder.
    foundation::Paths::setHome(home.path());
    start();
    ASSERT_TRUE(run(R"(
        qv.storage.setItem('downloads', JSON.stringify({l1: {title: '第一课'}}));
        qv.storage.setItem('n', 42);
        qv.storage.setItem('gone', 'x');
        qv.storage.removeItem('gone');
        qv.modules.Probe.report({missing: qv.storage.getItem('nothing') === null});
    )"));
    EXPECT_TRUE(reports(1).at(0)["missing"].boolValue());
    // The first runtime is gone before the second starts, so the values can only come from what
    // was stored. The log is cleared as well, or reports(1) would be content with the old entry.
    runtime.reset();
    ProbeLog::shared().clear();
    start();
    ASSERT_TRUE(run(R"(
        qv.modules.Probe.report({title: JSON.parse(qv.storage.getItem('downloads')).l1.title,
                                 n: qv.storage.getItem('n'), gone: qv.storage.getItem('gone')});
    )"));
    auto v = reports(1).at(0);
    EXPECT_EQ(v["title"].text(), "第一课");
    // Storage holds text only: the number 42 comes back as "42".
    EXPECT_EQ(v["n"].text(), "42");
    // getItem answers null for the removed key, and a null entry is dropped on its way to native
    // code, so the key is missing.
    EXPECT_FALSE(v.contains("gone"));
}

TEST_F(ScriptRuntimeTest, ANulIsRefusedInKeysAndAddressesAndKeptInData) {
    testing_support::TempDir home;
    foundation::Paths::setHome(home.path());
    start();
    // In a raw string \0 stays two characters and becomes a NUL only when the script is read, so
    // the source passed to run() contains none itself.
    ASSERT_TRUE(run(R"(
        const refused = [];
        for (const call of [() => qv.storage.setItem('k\0a', '1'), () => qv.storage.getItem('k\0b'),
                            () => qv.storage.removeItem('k\0c')]) {
          try { call(); refused.push('passed'); }
          catch (e) { refused.push(e.name + ': ' + e.message); }
        }
        qv.storage.setItem('k', 'before\0after');
        qv.events.addListener('Echo', 'Echoed', (body) => {
          fetch('http://127.0.0.1:1/a\0b').then(() => refused.push('passed'),
                                                (e) => refused.push(e.name + ': ' + e.message))
            .then(() => qv.modules.Probe.report({refused, stored: qv.storage.getItem('k'), echoed: body.value.text}));
        });
        qv.modules.Echo.echo({text: 'data\0kept'});
    )"));
    auto v = reports(1).at(0);
    const auto& refused = v["refused"].array();
    // Three storage calls and one fetch. Each pushes either its error or 'passed', so a call that
    // went through would show in its own place.
    ASSERT_EQ(refused.size(), 4u);
    EXPECT_EQ(refused[0].text(), "TypeError: qv.storage.setItem: a key cannot hold a NUL character");
    EXPECT_EQ(refused[1].text(), "TypeError: qv.storage.getItem: a key cannot hold a NUL character");
    EXPECT_EQ(refused[2].text(), "TypeError: qv.storage.removeItem: a key cannot hold a NUL character");
    // The storage calls throw, while fetch hands its refusal over by rejecting the promise, which
    // is why the report is sent from a then().
    EXPECT_NE(refused[3].text().find("an address cannot hold a NUL"), std::string::npos) << refused[3].text();
    // The length is given because a plain literal would end at the NUL: 6 + 1 + 5 = 12 bytes here,
    // and 4 + 1 + 4 = 9 below.
    EXPECT_EQ(v["stored"].text(), std::string("before\0after", 12));
    EXPECT_EQ(v["echoed"].text(), std::string("data\0kept", 9));
}

TEST_F(ScriptRuntimeTest, TextsPluralsAndFormatsFollowTheLanguageChosenAndItsChangeIsHeard) {
    start();
    // sample() runs once per language, right after the switch. formatSize and formatDuration are
    // handed to map() bare, so they must work without their object and put up with the index and
    // the array as extra arguments.
    ASSERT_TRUE(run(R"(
        const i = qv.i18n;
        const seen = [];
        const listening = i.onChange((language) => seen.push(language));
        const sample = () => ({
            language: i.language,
            text: i.t('Video error'),
            filled: i.t('Length {time}', {time: i.formatDuration(200)}),
            one: i.n('{count} lesson', '{count} lessons', 1),
            many: i.n('{count} lesson', '{count} lessons', 1234),
            fraction: i.n('{count} lesson', '{count} lessons', 1.5),
            sizes: [0, 1, 999, 1000, 1234567, 98765432100].map(i.formatSize),
            durations: [0, 59, 61, 3725, -4].map(i.formatDuration),
            numbers: [0, 1234567, -1234.5, NaN].map((n) => i.formatNumber(n)),
            date: i.formatDate(Date.UTC(2026, 11, 18, 12)),
            titles: [i.pick({zh: '第一课', en: 'Lesson 1'}), i.pick('Plain'), i.pick({fr: 'Leçon'}), i.pick(null)],
        });
        const english = (i.setLanguage('en'), sample());
        const chinese = (i.setLanguage('zh_CN'), sample());
        i.setLanguage('zh_CN'); // no change: not heard
        let refused = '';
        try { i.setLanguage('fr'); } catch (e) { refused = e.name; }
        listening.remove();
        i.setLanguage('en'); // no longer heard
        const setting = i.setting;
        i.setLanguage('system');
        qv.modules.Probe.report({english, chinese, seen, refused, setting, after: i.setting});
    )"));
    auto values = reports(1);
    ASSERT_EQ(values.size(), 1u);
    const auto& v = values[0];
    // Turns a script array into plain strings, so that a whole list is compared at once and
    // printed in full when it differs.
    auto texts = [](const Value& list) {
        std::vector<std::string> out;
        for (const auto& item : list.array())
            out.push_back(item.text());
        return out;
    };
    const Value& en = v["english"];
    EXPECT_EQ(en["language"].text(), "en");
    EXPECT_EQ(en["text"].text(), "Video error");
    // 200 seconds are 3 * 60 + 20.
    EXPECT_EQ(en["filled"].text(), "Length 3:20");
    EXPECT_EQ(en["one"].text(), "1 lesson");
    EXPECT_EQ(en["many"].text(), "1,234 lessons");
    // In English only exactly 1 takes the singular; 1.5 takes the plural.
    EXPECT_EQ(en["fraction"].text(), "1.5 lessons");
    // The units go by thousands: 999 is still in bytes and 1000 is 1.0 kB. 1234567 becomes 1.2 MB
    // with one decimal, while 98765432100, about 98.8 GB, is rounded to 99 GB without one.
    EXPECT_EQ(texts(en["sizes"]),
              (std::vector<std::string>{"0 bytes", "1 byte", "999 bytes", "1.0 kB", "1.2 MB", "99 GB"}));
    // Hours appear only when needed, and the minutes are then padded: 3725 = 3600 + 2 * 60 + 5
    // gives 1:02:05. A negative duration is shown as 0:00.
    EXPECT_EQ(texts(en["durations"]), (std::vector<std::string>{"0:00", "0:59", "1:01", "1:02:05", "0:00"}));
    EXPECT_EQ(texts(en["numbers"]), (std::vector<std::string>{"0", "1,234,567", "-1,234.5", "NaN"}));
    // Months count from 0 in Date.UTC, so 11 is December. Noon keeps the day the same in most time
    // zones.
    EXPECT_EQ(en["date"].text(), "Dec 18, 2026");
    // pick() takes the entry for the current language, a plain string as it is, whatever text
    // there is when the language is missing, and an empty text for null.
    EXPECT_EQ(texts(en["titles"]), (std::vector<std::string>{"Lesson 1", "Plain", "Leçon", ""}));

    const Value& zh = v["chinese"];
    EXPECT_EQ(zh["language"].text(), "zh_CN");
    EXPECT_EQ(zh["text"].text(), "视频错误");
    EXPECT_EQ(zh["filled"].text(), "时长 3:20");
    // Chinese has one form for all counts, so 1 and 1234 differ only in the number.
    EXPECT_EQ(zh["one"].text(), "1 节课");
    EXPECT_EQ(zh["many"].text(), "1,234 节课");
    EXPECT_EQ(texts(zh["sizes"]),
              (std::vector<std::string>{"0 字节", "1 字节", "999 字节", "1.0 kB", "1.2 MB", "99 GB"}));
    EXPECT_EQ(zh["date"].text(), "2026年12月18日");
    EXPECT_EQ(texts(zh["titles"]), (std::vector<std::string>{"第一课", "Plain", "Leçon", ""}));

    // Only real changes are heard: not the second zh_CN, not the refused 'fr', and not the switch
    // to 'en' after the listener was removed.
    EXPECT_EQ(texts(v["seen"]), (std::vector<std::string>{"en", "zh_CN"}));
    EXPECT_EQ(v["refused"].text(), "RangeError");
    EXPECT_EQ(v["setting"].text(), "en"); // kept for the next start
    // 'system' is a setting in its own right, apart from the language in use. Going back to it
    // also keeps the choice made here from staying behind.
    EXPECT_EQ(v["after"].text(), "system");
}

} // namespace
