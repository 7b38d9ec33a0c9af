// The account pages in a real headless browser: sign up, sign in, approve a
// device's code, reject one, revoke a device, and a forged cross-site post.
// Usage: node approval_pages.test.js SERVICE_BINARY SHOTS_DIR
'use strict';
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const [serviceBinary, shotsDir] = process.argv.slice(2);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'fernhop-browser-'));
fs.mkdirSync(shotsDir, { recursive: true });

function startService() {
  return new Promise((resolve, reject) => {
    const child = spawn(serviceBinary, ['--data', path.join(scratch, 'data'), '--listen', '127.0.0.1:0',
      '--password-iterations', '10000'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    const timer = setTimeout(() => reject(new Error('no ready line:\n' + output)), 10000);
    const onData = (chunk) => {
      output += chunk;
      const match = output.match(/\| ready \| listen=(http:\/\/127\.0\.0\.1:\d+)/);
      if (match) {
        clearTimeout(timer);
        resolve({ child, base: match[1], log: () => output });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => reject(new Error('service exited ' + code + ':\n' + output)));
  });
}

async function api(base, route, body, token) {
  const headers = { 'Content-Type': 'application/json', Accept: 'application/json' };
  if (token) headers.Authorization = 'Bearer ' + token;
  const response = await fetch(base + route, { method: 'POST', headers, body: JSON.stringify(body) });
  return { status: response.status, json: await response.json() };
}

async function startPairing(base, device) {
  const r = await api(base, '/api/games/account/pair/start',
    { game_key: 'fernhop', client_version: '1.14.0', device_id: device });
  assert.equal(r.status, 200);
  return r.json;
}

const poll = (base, p) => api(base, '/api/games/account/pair/status', { pair_code: p.pair_code, pair_secret: p.pair_secret });

async function shot(page, name) {
  await page.screenshot({ path: path.join(shotsDir, name + '.png'), fullPage: true });
}

async function submit(page, selector) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click(selector)]);
}

async function main() {
  const service = await startService();
  const { base } = service;
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args,
    userDataDir: path.join(scratch, 'profile'),
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 900, height: 900 });

    // 1. A device asks; the person opens its approval page and signs up there.
    const first = await startPairing(base, 'device_laptop_0001');
    await page.goto(first.approval_url, { waitUntil: 'load' });
    assert.match(await page.content(), new RegExp(first.pair_code));
    await shot(page, '01_approval_signed_out');
    await page.type('#signup-username', 'meadow_runner');
    await page.type('#signup-display-name', 'Meadow "Quick" Runner');
    await page.type('#signup-password', 'correct-horse-battery');
    await submit(page, '#signup-submit');
    assert.equal(new URL(page.url()).pathname, '/pair', await page.content());
    const deviceText = await page.$eval('#device', (t) => t.textContent);
    assert.match(deviceText, /fernhop/);
    assert.match(deviceText, /1\.14\.0/);
    assert.match(deviceText, /device_laptop_0/);
    await shot(page, '02_approval_signed_in');
    assert.equal((await poll(base, first)).json.state, 'pending');

    // 2. Approve: the device's poll now links it.
    await submit(page, '#approve');
    assert.match(await page.$eval('.notice', (n) => n.textContent), /Approved/);
    await shot(page, '03_approved');
    const linked = await poll(base, first);
    assert.equal(linked.json.state, 'linked');
    assert.equal(linked.json.account.display_name, 'Meadow "Quick" Runner');
    const token = linked.json.access_token;

    // The game page's own sign-in check, from a same-origin page (the
    // account pages forbid scripts to connect): the cookie counts only with
    // the browser marker header.
    await page.goto(base + '/health', { waitUntil: 'load' });
    const session = await page.evaluate(async () => {
      const call = async (headers) => {
        const r = await fetch('/api/games/account/session', { method: 'POST', headers, body: '{}' });
        return { status: r.status, json: await r.json() };
      };
      const list = async (headers) =>
        (await fetch('/api/games/fernhop-native/lobbies?protocol_version=fernhop-v3', { headers })).status;
      return {
        marked: await call({ 'Content-Type': 'application/json', 'X-VELTO-Kiln-Web': '1' }),
        unmarked: await call({ 'Content-Type': 'application/json' }),
        listMarked: await list({ 'X-VELTO-Game-Web': 'fernhop' }),
        listUnmarked: await list({}),
      };
    });
    assert.equal(session.listMarked, 200);
    assert.equal(session.listUnmarked, 401);
    assert.equal(session.marked.status, 200);
    assert.equal(session.marked.json.account.username, 'meadow_runner');
    assert.equal(session.unmarked.status, 401);

    // 3. Sign out, then sign in again on the account page.
    await page.goto(base + '/account', { waitUntil: 'load' });
    await submit(page, '#signout');
    assert.ok(await page.$('#signin-username'));
    await shot(page, '04_signed_out');
    await page.type('#signin-username', 'meadow_runner');
    await page.type('#signin-password', 'wrong password!');
    await submit(page, '#signin-submit');
    assert.match(await page.$eval('.error', (n) => n.textContent), /not right/);
    await page.type('#signin-username', 'meadow_runner');
    await page.type('#signin-password', 'correct-horse-battery');
    await submit(page, '#signin-submit');
    assert.match(await page.$eval('#account-name', (n) => n.textContent), /Meadow "Quick" Runner/);
    assert.equal((await page.$$('#devices tr')).length, 2);
    await shot(page, '05_account_devices');

    // 4. A second device is rejected.
    const second = await startPairing(base, 'device_phone_0002');
    await page.goto(second.approval_url, { waitUntil: 'load' });
    await submit(page, '#reject');
    assert.match(await page.$eval('.notice', (n) => n.textContent), /Rejected/);
    await shot(page, '06_rejected');
    assert.equal((await poll(base, second)).json.state, 'rejected');

    // 5. A forged post from another site changes nothing.
    const third = await startPairing(base, 'device_forged_0003');
    await page.goto('data:text/html,<form id="f" method="post" action="' + base +
      '/pair/approve"><input name="pair_code" value="' + third.pair_code +
      '"><input name="csrf" value="guess"></form>', { waitUntil: 'load' });
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.evaluate(() => document.getElementById('f').submit())]);
    assert.equal((await poll(base, third)).json.state, 'pending');

    // 6. Revoke the linked device: its token stops working, its poll says so.
    const lobbies = '/api/games/fernhop-native/lobbies?protocol_version=fernhop-v3';
    assert.equal((await fetch(base + lobbies, { headers: { Authorization: 'Bearer ' + token } })).status, 200);
    await page.goto(base + '/account', { waitUntil: 'load' });
    const revoke = await page.$('#devices button');
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), revoke.click()]);
    assert.match(await page.$eval('.notice', (n) => n.textContent), /revoked/);
    assert.ok(await page.$('#no-devices'));
    await shot(page, '07_revoked');
    assert.equal((await fetch(base + lobbies, { headers: { Authorization: 'Bearer ' + token } })).status, 401);
    assert.equal((await poll(base, first)).json.state, 'revoked');

    // Nothing secret reached the log.
    assert.ok(!service.log().includes(token));
    assert.ok(!service.log().includes(first.pair_secret));
    console.log('approval pages: all checks passed; screenshots in ' + shotsDir);
  } finally {
    await browser.close();
    service.child.kill('SIGTERM');
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
