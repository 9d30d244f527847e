import { writeFileSync } from 'node:fs';
import { baseURL, launchPlainBrowser, startServer, makePng } from './harness.js';
const server = await startServer();
const browser = await launchPlainBrowser();
for (let seed = 1; seed <= 10; seed++) {
  const base64 = `data:image/png;base64,${makePng(1024, 1024, seed).toString('base64')}`;
  await fetch(`${baseURL}/api/illusts/register`, { method: 'POST', body: JSON.stringify({ base64, originalURL: '', tags: [] }) });
}
let events;
for (let k = 0; k < 3; k++) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  if (k == 2) await browser.startTracing(page, { categories: ['devtools.timeline', 'v8.execute', 'blink.user_timing', 'loading', 'disabled-by-default-devtools.timeline'] });
  await page.goto(`${baseURL}/?page=1`);
  await page.waitForSelector('[data-testid="illust-card"] img');
  await page.waitForTimeout(800);
  if (k == 2) { const buf = await browser.stopTracing(); events = JSON.parse(buf.toString()).traceEvents; }
  await context.close();
}
await browser.close(); await server.stop();
// Main-thread top-level tasks of the renderer.
const nav = events.find((e) => e.name === 'navigationStart' || e.name === 'NavigationStartToFirstContentfulPaint');
const t0 = Math.min(...events.filter((e) => e.name === 'ResourceSendRequest').map((e) => e.ts));
const rows = events.filter((e) => e.ph === 'X' && e.dur > 8000 && ['RunTask', 'FunctionCall', 'EvaluateScript', 'v8.compileModule', 'v8.evaluateModule', 'ParseHTML', 'Layout', 'UpdateLayoutTree', 'Paint', 'TimerFire', 'EventDispatch', 'v8.compile', 'CompileScript', 'FireAnimationFrame', 'RunMicrotasks', 'v8.run', 'V8.GCCompactor', 'MajorGC', 'MinorGC'].includes(e.name));
for (const e of rows.sort((a, b) => a.ts - b.ts)) console.log(((e.ts - t0) / 1000).toFixed(0), (e.dur / 1000).toFixed(1), e.name, e.tid, JSON.stringify(e.args?.data?.url ?? e.args?.data?.functionName ?? e.args?.data?.type ?? '').slice(-60));
const names = events.filter((e) => e.name === 'thread_name' || e.name === 'process_name').map((e) => [e.pid, e.tid, e.args.name]);
console.log(JSON.stringify(names));
const urls = new Set(events.filter((e) => e.args?.data?.url).map((e) => `${e.tid} ${e.name} ${e.args.data.url.slice(0, 80)}`));
console.log([...urls].slice(0, 60).join('\n'));
