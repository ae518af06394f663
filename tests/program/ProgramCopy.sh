# Sourced by the program tests: makes a private copy of the program (argument: the built
# program, a home folder) with links to its Resources and Library, so that the settings
# file and recent-project list that a portable program writes beside itself are the
# copy's, never those of build/bin/vela. Sets "program" to the copy and "own_settings"
# to the built program's settings file, whose state "settings_state" records.
program_copy() {
  built=$1
  dir=$2/prog
  mkdir -p "$dir" || exit 1
  cp "$built" "$dir/" || exit 1
  for folder in Resources Library; do
    [ -e "$(dirname "$built")/$folder" ] && ln -s "$(dirname "$built")/$folder" "$dir/$folder"
  done
  program=$dir/$(basename "$built")
  own_settings=$(dirname "$built")/$(basename "$built").ini
}
settings_state() {
  if [ -e "$own_settings" ]; then cksum <"$own_settings"; else echo none; fi
}
