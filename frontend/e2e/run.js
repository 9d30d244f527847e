// End-to-end scenarios of the browser client against the real archive executable, as a person
// would go through them. Each scenario starts from a known archive: a fresh server in a fresh
// data folder, which the scenario seeds itself, and a fresh browser context, so one failure
// never hides the others. Screenshots go to test-results/, one for each failed scenario too.
//
//   node e2e/run.js                 every scenario, in the order of their file names
//   node e2e/run.js tags search     only these (their exported names)
//
// To add a scenario, put a file NN-name.js in e2e/scenarios/ (the number places it in the run)
// that exports
//   name             the short name the summary shows and the command line takes
//   run({ page, context, step })
//                    seeds its archive through the HTTP API (seed.js), then runs each step as
//                    `await step('what a person does and sees', async () => { ... })`; a failed
//                    check throws, and the report names the step
//   contextOptions   (optional) browser context options over the 1280×900 desktop window
// and takes its waits and checks from steps.js. It relies on no other scenario.
import { mkdirSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchPlainBrowser, resultsDir, startServer } from './harness.js';

const scenarioDir = join(import.meta.dirname, 'scenarios');

async function loadScenarios() {
	const files = readdirSync(scenarioDir)
		.filter((file) => file.endsWith('.js'))
		.sort();
	return Promise.all(files.map((file) => import(pathToFileURL(join(scenarioDir, file)))));
}

/** What the page reported that a failure report should show: errors, refused and lost requests. */
function watchPage(page) {
	const problems = [];
	page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
	page.on('response', (response) => {
		if (response.status() >= 400) problems.push(`reply ${response.status()} to ${response.request().method()} ${response.url()}`);
	});
	page.on('requestfailed', (request) => {
		problems.push(`no reply to ${request.method()} ${request.url()}: ${request.failure()?.errorText}`);
	});
	page.on('console', (message) => {
		if (message.type() === 'error') problems.push(`console: ${message.text()}`);
	});
	return problems;
}

/** Runs one scenario on its own server and browser context; gives the failure, if any. */
async function runScenario(browser, scenario) {
	let stepName = 'starting the server';
	let server;
	let context;
	let page;
	let problems = [];
	let failure;
	try {
		server = await startServer();
		stepName = 'opening the browser context';
		context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: 'ja-JP', ...scenario.contextOptions });
		page = await context.newPage();
		page.setDefaultTimeout(10_000);
		problems = watchPage(page);
		stepName = 'seeding the archive';
		const step = async (name, run) => {
			stepName = name;
			const started = Date.now();
			await run();
			console.log(`     ok ${name} (${Date.now() - started} ms)`);
		};
		await scenario.run({ page, context, step });
	} catch (error) {
		failure = { step: stepName, error };
		await page?.screenshot({ path: join(resultsDir, `failure-${scenario.name}.png`), fullPage: true }).catch(() => {});
	} finally {
		await context?.close().catch(() => {});
		const exit = await server?.stop();
		if (!failure && exit && exit.code !== 0) {
			failure = { step: 'stopping the server', error: new Error(`the server stopped on SIGINT with ${JSON.stringify(exit)}`) };
		}
	}
	if (failure) {
		console.log(`     FAIL ${failure.step}\n       ${failure.error.message}`);
		if (problems.length > 0) console.log(`     browser messages:\n       ${problems.join('\n       ')}`);
		if (server) console.log(`     server output:\n${server.output().slice(-4000)}`);
	}
	return failure;
}

async function main() {
	const all = await loadScenarios();
	const wanted = process.argv.slice(2);
	const unknown = wanted.filter((name) => !all.some((scenario) => scenario.name === name));
	if (unknown.length > 0) {
		console.log(`no scenario named ${unknown.join(', ')}; there are ${all.map((scenario) => scenario.name).join(', ')}`);
		process.exit(1);
	}
	const scenarios = wanted.length === 0 ? all : all.filter((scenario) => wanted.includes(scenario.name));
	mkdirSync(resultsDir, { recursive: true });
	// A failure's screenshot from an earlier run would look like one from this run.
	for (const file of readdirSync(resultsDir)) if (file.startsWith('failure-')) rmSync(join(resultsDir, file));
	const browser = await launchPlainBrowser();
	const results = [];
	try {
		for (const scenario of scenarios) {
			console.log(`${scenario.name}:`);
			const started = Date.now();
			const failure = await runScenario(browser, scenario);
			results.push({ name: scenario.name, ms: Date.now() - started, failure });
		}
	} finally {
		await browser.close();
	}
	const failed = results.filter((result) => result.failure).length;
	console.log(`\ne2e: ${results.length - failed} passed, ${failed} failed`);
	for (const { name, ms, failure } of results) {
		if (failure) console.log(`  FAIL ${name} (${ms} ms) at "${failure.step}": ${failure.error.message.split('\n')[0]}`);
		else console.log(`  ok   ${name} (${ms} ms)`);
	}
	process.exit(failed > 0 ? 1 : 0);
}

main().catch((error) => {
	console.log(`FAIL ${error.stack ?? error}`);
	console.log('e2e: 0 passed, 1 failed');
	process.exit(1);
});
