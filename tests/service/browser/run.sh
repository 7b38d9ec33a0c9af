#!/usr/bin/env bash
# Runs the approval-page checks in headless Chromium.
#   run.sh SERVICE_BINARY WORK_DIR
# Installs the locked npm packages into WORK_DIR (never a browser download)
# and writes screenshots to WORK_DIR/shots. Exits 77 (skipped) when Node.js,
# npm or Debian's Chromium is missing.
set -euo pipefail
service_binary="$1"
work_dir="$2"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in node npm; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed (tools/bootstrap.sh)"; exit 77; }
done
[ -x /usr/bin/chromium ] || { echo "skipped: /usr/bin/chromium is not installed (tools/bootstrap.sh)"; exit 77; }
mkdir -p "$work_dir"
cp "$here/package.json" "$here/package-lock.json" "$here/approval_pages.test.js" "$work_dir/"
if ! cmp -s "$here/package-lock.json" "$work_dir/node_modules/.fernhop-lock" 2>/dev/null; then
  (cd "$work_dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$work_dir/node_modules/.fernhop-lock"
fi
cd "$work_dir"
exec node approval_pages.test.js "$service_binary" "$work_dir/shots"
