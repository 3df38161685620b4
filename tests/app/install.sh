#!/bin/sh
# Installs the build into a fresh prefix and runs qvplayer from there: its resources and
# bundle are found where an installation puts them; the desktop entry is valid.
# install.sh BUILD_DIR WORK_DIR
set -eu
build=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for program in qvplayer qvplay qvdl qvcrash qv-lesson-server qv-course; do
  test -x "$work/prefix/bin/$program"
  # Each manual page (an instrumented build makes none) is one, and says what --help says.
  if [ -d "$build/man" ]; then
    zcat "$work/prefix/share/man/man1/$program.1.gz" | head -1 | grep -q "^\.TH"
    zcat "$work/prefix/share/man/man1/$program.1.gz" | grep -q "usage: $program"
  fi
done
test -s "$work/prefix/share/qvplayer/main.jsbundle"
test -s "$work/prefix/share/qvplayer/resources/back-new.png"
test -s "$work/prefix/share/icons/hicolor/256x256/apps/qvplayer.png"
desktop-file-validate "$work/prefix/share/applications/qvplayer.desktop"
test -s "$work/prefix/share/qvplayer/sample-course/catalogue.json"
grep -q "^Upstream-Name: qvplayer" "$work/prefix/share/doc/qvplayer/copyright"
# The changelog's newest entry is this version.
version=$("$work/prefix/bin/qvplayer" --version | awk '{print $NF}')
zcat "$work/prefix/share/doc/qvplayer/changelog.gz" | head -1 | grep -qF "qvplayer ($version)"
# Started without arguments, it offers the sample course, which it serves itself.
cat > "$work/check.js" <<'JS'
setTimeout(async () => {
  await qv.host.screenshot(qv.launchArguments.shot);
  qv.host.print('bundle ' + qv.bundleURL);
  const response = await fetch(qv.launchArguments.sample + '/catalogue.json');
  const catalogue = await response.json();
  qv.host.print('sample ' + catalogue.courses.length + ' courses');
  qv.host.exit(0);
}, 500);
JS
"$work/prefix/bin/qvplayer" --headless --home "$work/home" --arg shot="$work/shot.png" \
  --automation "$work/check.js" > "$work/out.txt" 2>&1
grep -q "bundle .*share/qvplayer/main.jsbundle" "$work/out.txt"
grep -q "sample 2 courses" "$work/out.txt"
test -s "$work/shot.png"
echo "installed qvplayer runs"
