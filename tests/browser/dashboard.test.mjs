// The control page's dashboard in Chromium, against the real agent and the stand-in service.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Agent, PAGE_URL, Service, launchBrowser, waitFor } from "./harness.mjs";

let browser, service;
before(async () => {
  browser = await launchBrowser();
  service = await Service.start();
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

const text = (page, sel) => page.locator(sel).textContent();
const cls = (page, sel) => page.getAttribute(sel, "class");
const waitText = (page, sel, want, ms) =>
  waitFor(async () => (await text(page, sel)) === want, `${sel} to read ${JSON.stringify(want)}`, ms);

// What the page shows of the state: banner, the "Tavelo" and "Impresora" tiles, the sidebar.
async function screenState(page) {
  return page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    const level = (id) => (document.getElementById(id).className.match(/\b(ok|warn|bad)\b/) || [""])[0];
    const action = document.getElementById("banner-action");
    return {
      banner: [level("banner"), t("banner-title"), t("banner-desc"), action.classList.contains("hidden") ? "" : action.textContent],
      connTile: [level("t-conn-dot"), t("t-conn-text"), t("t-conn-line")],
      printerTile: [level("t-prn-dot"), t("t-prn-text"), t("t-prn-line")],
      sidebar: [level("conn-dot"), t("conn-text"), t("side-org")],
      navDotAmber: !document.getElementById("nav-dot").classList.contains("off"),
    };
  });
}

async function waitBanner(page, title, ms) {
  await waitText(page, "#banner-title", title, ms);
  return screenState(page);
}

async function withAgent(opts, fn) {
  const agent = await Agent.start(opts);
  const page = await browser.context.newPage();
  try {
    await fn(agent, page);
  } finally {
    await page.close();
    await agent.stop();
  }
}

describe("dashboard", () => {
  it("shows an unpaired agent as such", { timeout: 60000 }, () =>
    withAgent({ server: service.url }, async (agent, page) => {
      await page.goto(PAGE_URL);
      const s = await waitBanner(page, "Falta vincular este ordenador");
      assert.deepEqual(s.banner, ["warn", "Falta vincular este ordenador", "Necesitas el código de Ajustes → Varno e impresora en Tavelo.", "Vincular"]);
      assert.deepEqual(s.sidebar, ["warn", "Sin vincular", "Sin vincular"]);
      assert.deepEqual(s.connTile.slice(0, 2), ["warn", "Sin vincular"]);
      assert.equal(await text(page, "#home-sub"), "Sin vincular");
      assert.ok(await page.locator("#unpair").isHidden());
      assert.ok(await page.locator("#w1").isVisible(), "the wizard opens at step 1");
    }));
});
