#!/bin/sh
# Installs the build into a fresh prefix and runs qvplayer from there: its resources and
# bundle are found where an installation puts them; the desktop entry is valid.
# install.sh BUILD_DIR WORK_DIR
set -eu
build=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/qvplayer"
test -s "$work/prefix/share/qvplayer/main.jsbundle"
test -s "$work/prefix/share/qvplayer/resources/back-new.png"
test -s "$work/prefix/share/icons/hicolor/256x256/apps/qvplayer.png"
desktop-file-validate "$work/prefix/share/applications/qvplayer.desktop"
cat > "$work/check.js" <<'JS'
setTimeout(async () => {
  await qv.host.screenshot(qv.launchArguments.shot);
  qv.host.print('bundle ' + qv.bundleURL);
  qv.host.exit(0);
}, 500);
JS
"$work/prefix/bin/qvplayer" --headless --home "$work/home" --arg shot="$work/shot.png" \
  --automation "$work/check.js" > "$work/out.txt" 2>&1
grep -q "bundle .*share/qvplayer/main.jsbundle" "$work/out.txt"
test -s "$work/shot.png"
echo "installed qvplayer runs"
