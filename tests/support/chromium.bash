# Debian's chromium, headless, for the inbox's end-to-end test and its
# screenshot: every run in a new profile folder, nothing fetched from
# elsewhere, the sandbox left out only when running as root (it cannot run
# there).
#   chromium_usable        whether a headless chromium runs on this machine
#   dom URL                the page's DOM after it loaded, on standard output
#   shot URL FILE [W,H]    a PNG of the page at a window of W x H (default 1200,800)

chromium_bin=$(command -v chromium || command -v chromium-browser || true)

chromium_run() {
  local profile status
  profile=$(mktemp -d "${TMPDIR:-/tmp}/neb-chromium.XXXXXX")
  local flags=(--headless --disable-gpu --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --disable-extensions --user-data-dir="$profile")
  [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
  timeout 90 "$chromium_bin" "${flags[@]}" "$@" 2>/dev/null
  status=$?
  rm -rf "$profile"
  return $status
}

chromium_usable() {
  [ -n "$chromium_bin" ] || return 1
  chromium_run --dump-dom about:blank | grep -q '<html'
}

dom() { chromium_run --dump-dom "$1"; }

shot() {
  chromium_run --hide-scrollbars --window-size="${3:-1200,800}" --screenshot="$2" "$1" >/dev/null
}
