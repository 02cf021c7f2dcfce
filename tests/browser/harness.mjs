// Shared pieces of the browser tests: Debian's Chromium driven through playwright-core, the real
// agent started on its fixed port with a data folder of its own, and the stand-in service.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const PORT = 17321;
export const PAGE_URL = `http://127.0.0.1:${PORT}/`;
const AGENT = process.env.TV_AGENT;
const CONFIG_TOOL = process.env.TV_CONFIG_TOOL;
const FAKE_SERVICE = path.join(process.env.TV_SOURCE_DIR || path.join(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), "..", ".."), "tools", "fake-service", "fake_service.py");
export const SHOTS_DIR = process.env.TV_SHOTS_DIR || path.join(os.tmpdir(), "tv-browser-shots");

// The window's default client area, its minimum, a browser beside the till software, and a phone.
export const sizes = [
  { width: 964, height: 641 },
  { width: 844, height: 561 },
  { width: 640, height: 720 },
  { width: 390, height: 844 },
];

// Polls `check` until it returns something truthy; fails with `what` after `ms`.
export async function waitFor(check, what, ms = 15000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: "127.0.0.1", port });
    s.once("connect", () => {
      s.destroy();
      resolve(true);
    });
    s.once("error", () => resolve(false));
  });
}

// A port nobody listens on: the service address of an agent that must go offline.
export async function deadPort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, "127.0.0.1", r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

export function tempDir(prefix = "tv-browser-") {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export async function launchBrowser() {
  const userData = tempDir("tv-chromium-");
  const context = await chromium.launchPersistentContext(userData, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: sizes[0],
    locale: "es-ES",
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  const close = async () => {
    await context.close();
    fs.rmSync(userData, { recursive: true, force: true });
  };
  return { context, close };
}

// The real agent on 127.0.0.1:17321 with its own home and data folder. Printing goes to files:
// a target beginning with "/" is a device path, and a regular file counts as one.
export class Agent {
  // `service`: the stand-in service to use (a paired agent's token is registered there);
  // `server`: another service address instead (say, one where nothing listens).
  static async start({ paired = false, printer = "", service = null, server = "", setupDone = false } = {}) {
    server = server || service?.url || "";
    const a = new Agent();
    a.home = tempDir();
    a.dataDir = path.join(a.home, "data");
    fs.mkdirSync(a.dataDir, { mode: 0o700 });
    a.env = {
      ...process.env,
      HOME: a.home,
      XDG_DATA_HOME: path.join(a.home, "xdg-data"),
      XDG_CONFIG_HOME: path.join(a.home, "xdg-config"),
      // No print server: the device list and the printer status depend on nothing outside.
      CUPS_SERVER: path.join(a.home, "no-cupsd.sock"),
    };
    for (const k of ["HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy", "ALL_PROXY"]) delete a.env[k];
    if (paired) {
      const token = "tok-browser-" + Date.now();
      if (service) await service.register(token);
      const r = spawnSync(CONFIG_TOOL, [path.join(a.dataDir, "config.json"), token, printer], { env: a.env });
      if (r.status !== 0) throw new Error("config_tool: " + r.stderr);
    }
    if (await portOpen(PORT)) throw new Error(`port ${PORT} is already taken`);
    const args = ["-no-tray", "-data-dir", a.dataDir];
    if (server) args.push("-server", server);
    a.proc = spawn(AGENT, args, { env: a.env, stdio: ["ignore", "pipe", "pipe"] });
    a.output = "";
    a.proc.stdout.on("data", (d) => (a.output += d));
    a.proc.stderr.on("data", (d) => (a.output += d));
    a.exited = new Promise((r) => a.proc.once("exit", r));
    await waitFor(async () => {
      if (a.proc.exitCode !== null) throw new Error("the agent ended: " + a.output);
      return (await portOpen(PORT)) && fs.existsSync(path.join(a.dataDir, "ipc.key"));
    }, "the agent to listen");
    const page = await (await fetch(PAGE_URL)).text();
    a.token = /const TOKEN = "([0-9a-f]{48})"/.exec(page)[1];
    if (paired && setupDone) await a.post("/api/setup-done");
    return a;
  }

  async api(method, p, body) {
    const res = await fetch(new URL(p, PAGE_URL), {
      method,
      headers: { "X-Varno-Token": this.token, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, body: text ? JSON.parse(text) : null };
  }

  post(p, body) {
    return this.api("POST", p, body);
  }

  async state() {
    return (await this.api("GET", "/api/state")).body;
  }

  // A file that stands for a printer that takes everything.
  printerFile(name = "ticket-printer") {
    const f = path.join(this.home, name);
    fs.writeFileSync(f, "");
    return f;
  }

  async stop() {
    if (this.proc.exitCode === null) this.proc.kill("SIGKILL");
    await this.exited;
    await waitFor(async () => !(await portOpen(PORT)), "the port to be free");
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// The stand-in service (tools/fake-service) on a free port, with its admin side for the tests.
export class Service {
  static async start() {
    const svc = new Service();
    svc.dir = tempDir("tv-fake-");
    const portFile = path.join(svc.dir, "port");
    svc.proc = spawn("python3", [FAKE_SERVICE, "serve", "--port", "0", "--port-file", portFile], { stdio: "ignore" });
    svc.exited = new Promise((r) => svc.proc.once("exit", r));
    await waitFor(() => {
      if (svc.proc.exitCode !== null) throw new Error("the fake service ended");
      return fs.existsSync(portFile);
    }, "the fake service");
    svc.url = `http://127.0.0.1:${fs.readFileSync(portFile, "utf8").trim()}`;
    return svc;
  }

  async admin(what, body) {
    const res = await fetch(`${this.url}/admin/${what}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    if (!res.ok) throw new Error(`admin ${what}: ${res.status}`);
    return res.json();
  }

  async issueCode({ agent = "Caja 1", org = "Panadería La Espiga" } = {}) {
    return (await this.admin("pair-code", { agent_name: agent, org_name: org })).code;
  }

  // A token the service accepts, as if the agent had paired with it.
  async register(token) {
    await this.admin("agents", { token, agent_name: "Caja de pruebas", org_name: "Tienda de pruebas" });
  }

  async enqueueJob(kind, text) {
    return this.admin("jobs", { kind, text });
  }

  async stop() {
    this.proc.kill("SIGKILL");
    await this.exited;
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// Collects the page's requests to the agent's API by method and path.
export function recordRequests(page) {
  const seen = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith("/api/")) seen.push(r.method() + " " + u.pathname);
  });
  return {
    count: (what) => seen.filter((s) => s === what).length,
    all: seen,
  };
}

// The page shows `pinned.snap` instead of the agent's own state: written into the page, sent
// on the event stream and answered to every state request. The agent still serves everything else.
export async function pinState(page) {
  const pinned = { snap: null };
  const json = () => JSON.stringify(pinned.snap).replace(/</g, "\\u003c");
  await page.route(PAGE_URL, async (route) => {
    const res = await route.fetch();
    const body = (await res.text()).replace(/const INITIAL_STATE = .*;\n/, () => `const INITIAL_STATE = ${json()};\n`);
    await route.fulfill({ response: res, body });
  });
  await page.route("**/api/state", (r) => r.fulfill({ contentType: "application/json", body: json() }));
  await page.route("**/api/events**", (r) => r.fulfill({ contentType: "text/event-stream", body: `retry: 600000\ndata: ${json()}\n\n` }));
  return pinned;
}

// A screenshot at the page's current size, named after it.
export async function shotNow(page, name) {
  fs.mkdirSync(SHOTS_DIR, { recursive: true });
  await waitFor(async () => !(await page.getAttribute("#toast", "class")).includes("show"), "the toast to go", 10000);
  const { width, height } = page.viewportSize();
  await page.screenshot({ path: path.join(SHOTS_DIR, `${name}-${width}x${height}.png`), animations: "disabled" });
}

// One browser and one stand-in service for a whole test file: `before` starts both, `after`
// stops whichever started.
export async function startBrowserAndService() {
  const browser = await launchBrowser();
  try {
    return { browser, service: await Service.start() };
  } catch (e) {
    await browser.close();
    throw e;
  }
}

export async function stopBrowserAndService(browser, service) {
  await browser?.close();
  await service?.stop();
}
