// The browser half of usb_printer_shots.py: wizard step 2, then the Impresora view, at two sizes.
// The agent (paired, set-up not done, no printer) is already running.
import { chromium } from "playwright-core";
const [token, outDir] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"] });
const api = (p, m = "GET", body) => fetch("http://127.0.0.1:17321" + p, { method: m, headers: { "X-Varno-Token": token, "Content-Type": "application/json" }, body: body ? JSON.stringify(body) : m === "POST" ? "{}" : undefined }).then((r) => r.json());
for (const [name, size] of [["window", { width: 964, height: 641 }], ["phone", { width: 390, height: 844 }]]) {
  const page = await browser.newPage({ viewport: size, locale: "es-ES" });
  await page.goto("http://127.0.0.1:17321/");
  await page.waitForFunction(() => !document.querySelector("#w2").classList.contains("hidden"));
  await page.waitForFunction(() => document.querySelector("#w2-title").textContent === "Acme TM-58", null, { timeout: 20000 });
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${outDir}/wizard-step2-${name}.png` });
  console.log(name, "w2:", await page.textContent("#w2-title"), "|", await page.textContent("#w2-line"), "|", await page.textContent("#w2-msg"));
  await page.close();
}
await api("/api/setup-done", "POST");
for (const [name, size] of [["window", { width: 964, height: 641 }], ["phone", { width: 390, height: 844 }]]) {
  const page = await browser.newPage({ viewport: size, locale: "es-ES" });
  await page.goto("http://127.0.0.1:17321/");
  await page.waitForFunction(() => document.querySelector("#wiz").classList.contains("hidden"));
  await page.click(".nav[data-view=impresora]");
  await page.locator("#choices .choice").first().waitFor();
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${outDir}/impresora-${name}.png`, fullPage: false });
  console.log(name, "sub:", await page.textContent("#p-sub"), "| list:", await page.$$eval("#choices .choice", (l) => l.map((c) => c.innerText.replace(/\n/g, " / "))));
  await page.close();
}
await browser.close();
