#!/bin/sh
# The crafted projects of the hostile-open tests: copies of a sample project changed as
# each case needs (links out of the folder, a pipe, hostile settings, names and block
# scripts, hostile avatars and block windows). Two tests share them: the program test
# HostileOpenTest.sh, which sources this file, and the widget test that opens each
# project's windows (tests/Shell/HostileLevelWindowTest.cpp), which runs it:
#   sh HostileProjects.sh <sample folder> <area> <case>
# makes <area>/projects/<case>, beside it <area>/outside with the files the links lead
# to, and prints nothing; the exit code is 0 when the project was made.
#
# Sourcing it needs sample, area, outside and witness set; it defines sink,
# make_project and changed_file.

sink=.ShowSubSystem--ShowSubSystem/Print--sink

# The sink block's script with the definitions of argument 2 (a sed replacement) put
# before its init function; the sample's own init, open and avatar functions are renamed
# out of the way so that those of the case hold.
script_case() {
  sed -i -e "s#^function generic:\(init\|open\|avatar\)()\r\?\$#function generic:sample_\1()\r#" \
    -e "s|^function generic:sample_init()|$2 &|" "$1/$sink"
}

# An avatar of the sink block whose drawing code is argument 2 (the body of onDraw).
avatar_case() {
  script_case "$1" "function generic:init() end function generic:avatar() return [[{ onDraw = function(self) $2 end }]] end"
}

# make_project <case>: a copy of the sample, changed as the case needs.
make_project() {
  p=$area/projects/$1
  cp -r "$sample" "$p" || return 1
  rm -f "$p/.ProjectFolder.ico"
  case $1 in
    plain) ;;
    link-desktop-ini) rm -f "$p/desktop.ini"; ln -s "$outside/bashrc" "$p/desktop.ini" ;;
    link-icon) ln -s "$outside/secret.txt" "$p/.ProjectFolder.ico" ;;
    link-project-file) cp "$p/Project.vela" "$outside/Project.vela"; rm "$p/Project.vela"
                       ln -s "$outside/Project.vela" "$p/Project.vela" ;;
    link-block-file) cp "$p/ShowSubSystem--ShowSubSystem" "$outside/top"; rm "$p/ShowSubSystem--ShowSubSystem"
                     ln -s "$outside/top" "$p/ShowSubSystem--ShowSubSystem" ;;
    link-subsystem-folder) cp -r "$p/.ShowSubSystem--ShowSubSystem" "$outside/level"
                           rm -r "$p/.ShowSubSystem--ShowSubSystem"
                           ln -s "$outside/level" "$p/.ShowSubSystem--ShowSubSystem" ;;
    link-backups) ln -s "$outside/folder" "$p/.backup" ;;
    fifo-block-file) mkfifo "$p/Print--pipe" ;;
    hostile-settings) sed -i 's/^  stepRateS = .*$/  stepRateS = 0\/0,\r/' "$p/Project.vela" ;;
    hostile-pins) sed -i "s/^        \[1\] = 'w',\r\?\$/        [3] = 'nil --',\r/" "$p/$sink"
                  sed -i "s/^      name = 'in',\r\?\$/      name = 'x) os.exit(',\r/" "$p/$sink" ;;
    os-execute) script_case "$p" "function generic:init() os.execute('touch $witness') end" ;;
    endless-loop) script_case "$p" "function generic:init() while true do end end" ;;
    sys-execute) script_case "$p" "function generic:init() sys.execute('touch $witness') end" ;;
    binary-chunk) script_case "$p" "function generic:init() local d = string.dump(function() return 1 end) load(d:sub(1, 33) .. string.rep('\\\\255', 64), 'x', 'bt')() end" ;;
    avatar-gc-loop) avatar_case "$p" 'setmetatable({}, {__gc = function() while true do end end}) collectgarbage()' ;;
    avatar-dofile) avatar_case "$p" 'dofile("/etc/passwd")' ;;
    avatar-pattern) avatar_case "$p" 'string.find(string.rep("a", 100000), string.rep("a-", 40) .. "b")' ;;
    gui-8000-controls) script_case "$p" 'function generic:init() end function generic:open() for i = 1, 8000 do gui.add("Label", "l" .. i, "x") end end' ;;
    avatar-far-left) sed -i 's/^      x = 20,\r\?$/      x = -2147483648,\r/' "$p/ShowSubSystem--ShowSubSystem" ;;
    *) echo "no such case: $1" >&2; return 1 ;;
  esac
}

# changed_file <case>: the file that the case changes (relative to the project), empty
# for cases that change no file's text.
changed_file() {
  case $1 in
    avatar-far-left) echo ShowSubSystem--ShowSubSystem ;;
    hostile-pins|*execute|endless-loop|binary-chunk|avatar-*|gui-*) echo "$sink" ;;
    hostile-settings) echo Project.vela ;;
  esac
}

if [ -z "${HOSTILE_PROJECTS_SOURCED:-}" ]; then
  set -u
  sample=$1
  area=$2
  outside=$area/outside
  witness=$outside/witness
  mkdir -p "$area/projects" "$outside/folder" || exit 1
  [ -f "$outside/secret.txt" ] || printf 'the user'"'"'s own file\n' >"$outside/secret.txt"
  [ -f "$outside/bashrc" ] || printf 'echo hello\n' >"$outside/bashrc"
  [ -f "$outside/folder/x" ] || printf 'x\n' >"$outside/folder/x"
  make_project "$3" || exit 1
  f=$(changed_file "$3")
  if [ -n "$f" ] && cmp -s "$sample/$f" "$area/projects/$3/$f"; then echo "the case $3 changed nothing" >&2; exit 1; fi
  exit 0
fi
