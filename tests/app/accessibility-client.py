#!/usr/bin/python3
# A screen reader's view of the course application, through the desktop's own client
# library: the focus event a Tab sends, the first-run screen's sample course opened by its
# action, the catalogue's cards and their buttons by role and name, a card's action opening
# its lesson, and the progress slider's value following playback. Writes the tree it saw
# to the file given. Exits 1 with a message at the first fault.
import sys
import time

import pyatspi
from gi.repository import GLib

TREE_FILE = sys.argv[1]
CONTROLS = ('push button', 'toggle button', 'slider', 'entry', 'check box')


def fail(message):
    print('accessibility: ' + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, find, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            found = find()
        except Exception:  # an object gone between two calls: look again
            found = None
        if found:
            return found
        time.sleep(0.2)
    try:  # what was there, to see why
        with open(TREE_FILE, 'w') as out:
            dump(application(), out)
    except Exception:
        pass
    fail('timed out waiting for %s (the tree seen: %s)' % (what, TREE_FILE))


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == 'qvplayer':
            return app
    return None


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def find(root, role, test=lambda name: True):
    for node in walk(root):
        if node.getRoleName() == role and test(node.name):
            return node
    return None


def dump(root, out, depth=0):
    extra = ''
    if 'Value' in pyatspi.listInterfaces(root):
        value = root.queryValue()
        extra = ' value=%.1f/%.1f' % (value.currentValue, value.maximumValue)
    if root.description:
        extra += ' (%s)' % root.description
    out.write('  ' * depth + '[%s] %s%s\n' % (root.getRoleName(), root.name, extra))
    for child in root:
        dump(child, out, depth + 1)


app = wait_for('the application on the accessibility bus', application)
if app.getRoleName() != 'application' or app.childCount < 1:
    fail('the application object: %s with %d children' % (app.getRoleName(), app.childCount))
frame = app[0]
if frame.getRoleName() != 'frame' or frame.name != 'qvplayer':
    fail('the window: [%s] %s' % (frame.getRoleName(), frame.name))

# A Tab (the application presses it every half second) moves the focus: the event comes
# from a control that says it is focused.
heard = []


def on_focus(event):
    if event.detail1 == 1 and not heard:
        heard.append(event.source)
        pyatspi.Registry.stop()


pyatspi.Registry.registerEventListener(on_focus, 'object:state-changed:focused')
GLib.timeout_add_seconds(15, lambda: pyatspi.Registry.stop() or False)
pyatspi.Registry.start()
pyatspi.Registry.deregisterEventListener(on_focus, 'object:state-changed:focused')
if not heard:
    fail('no focus event in 15 s of Tab presses')
focused = heard[0]
if focused.getRoleName() not in CONTROLS or not focused.getState().contains(pyatspi.STATE_FOCUSED):
    fail('the focus event came from [%s] %s, not a focused control' % (focused.getRoleName(), focused.name))

# The first-run screen's sample course is a button whose action opens the catalogue.
sample = wait_for('the sample course', lambda: find(frame, 'push button', lambda n: n.startswith('示例课程')))
action = sample.queryAction()
if action.nActions != 1 or action.getName(0) != 'click':
    fail('the sample course has no click action')
action.doAction(0)
first = wait_for('the catalogue', lambda: find(frame, 'push button', lambda n: n.startswith('第一课')))

# Each card is one object: its title, length and size in its name, its download button
# inside it, told which lesson it downloads.
cards = [n for n in walk(frame) if n.getRoleName() == 'push button' and '时长' in n.name]
if len(cards) != 5:
    fail('%d lesson cards: %s' % (len(cards), [c.name for c in cards]))
for card in cards:
    buttons = [c for c in card if c.getRoleName() == 'push button']
    if [b.name for b in buttons] != ['下载'] or not card.name.startswith(buttons[0].description):
        fail('the card %r holds %s' % (card.name, [(b.name, b.description) for b in buttons]))
if 'MB' not in first.name or '00:20' not in first.name:
    fail('the first card reads %r' % first.name)
extents = first.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
if extents.width <= 0 or extents.height <= 0:
    fail('the first card has no extents: %s' % (extents,))

# The card's action opens its lesson: the player's position slider follows playback.
first.queryAction().doAction(0)
slider = wait_for('the lesson page', lambda: find(frame, 'slider', lambda n: n == '播放进度'))
# Its end is the lesson's length (20 s) once the lesson is open.
wait_for('the slider to span the lesson', lambda: abs(slider.queryValue().maximumValue - 20) < 0.5, 10)
before = slider.queryValue().currentValue
time.sleep(2)
after = slider.queryValue().currentValue
if not after > before + 0.5:
    fail('the position slider stood at %.2f, then %.2f, while the lesson played' % (before, after))

# Every control of the lesson page and its player has a name.
unnamed = [n.getRoleName() for n in walk(frame) if n.getRoleName() in CONTROLS and not n.name.strip()]
if unnamed:
    fail('controls without a name: %s' % unnamed)
title = wait_for('the lesson title', lambda: find(frame, 'label', lambda n: n.startswith('第一课 测试图')), 10)
if title.queryText().getText(0, -1) != title.name or title.queryText().characterCount != len(title.name):
    fail('the lesson title %r reads %r as text' % (title.name, title.queryText().getText(0, -1)))

with open(TREE_FILE, 'w') as out:
    dump(app, out)
print('accessibility: focus on [%s] %s; 5 cards; the slider went from %.1f to %.1f s' %
      (focused.getRoleName(), focused.name, before, after))
