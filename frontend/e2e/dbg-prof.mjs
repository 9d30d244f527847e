import { baseURL, launchPlainBrowser, startServer, makePng } from './harness.js';
const server = await startServer();
const browser = await launchPlainBrowser();
for (let seed = 1; seed <= 10; seed++) {
  const base64 = `data:image/png;base64,${makePng(1024, 1024, seed).toString('base64')}`;
  await fetch(`${baseURL}/api/illusts/register`, { method: 'POST', body: JSON.stringify({ base64, originalURL: '', tags: [] }) });
}
const self = new Map(); let total = 0;
for (let k = 0; k < 6; k++) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${baseURL}/api/illusts/count`);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Profiler.enable'); await cdp.send('Profiler.setSamplingInterval', { interval: 200 }); await cdp.send('Profiler.start');
  await page.goto(`${baseURL}/?page=1`);
  await page.waitForSelector('[data-testid="illust-card"] img');
  const { profile } = await cdp.send('Profiler.stop');
  if (k < 2) { await context.close(); continue; }
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas; 
  profile.samples.forEach((id, i) => { const n = byId.get(id); const f = n.callFrame; const key = `${f.functionName || '(anon)'} ${f.url.replace(/^.*\//, '')}:${f.lineNumber}`; self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0)); total += dt[i] ?? 0; });
  await context.close();
}
await browser.close(); await server.stop();
console.log('total ms per run', (total / 4000).toFixed(1));
for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 35)) console.log((v / 4000).toFixed(1), k);
