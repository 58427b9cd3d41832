# Sourced by run.sh and syscalls.sh (bash).
#   stock_lua BIN_DIR    prints the stock interpreter (lua5.3, lua5.4) of the Lua
#                        that BIN_DIR's tamoipc-host is built for
# The plain-Lua clients run on it, so that their rows compare the same Lua with
# and without the module.
stock_lua() {
  local script
  script="$(mktemp)"
  printf 'io.write((_VERSION:gsub("^Lua ", "lua")))\nhost.quit()\n' >"$script"
  "$1/tamoipc-host" "$script"
  rm -f "$script"
}
