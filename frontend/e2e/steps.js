// The helpers every end-to-end scenario uses to wait for, look at and check the page.
import { join } from 'node:path';
import { resultsDir, sleep } from './harness.js';

/** Polls `check` until it gives a truthy value; fails with `what` after the timeout. */
export async function until(check, what, timeout = 10_000) {
	const deadline = Date.now() + timeout;
	let lastError;
	for (;;) {
		try {
			const value = await check();
			if (value) return value;
		} catch (error) {
			lastError = error;
		}
		if (Date.now() > deadline) {
			throw new Error(`timed out waiting for ${what}${lastError ? ` (${lastError.message.split('\n')[0]})` : ''}`);
		}
		await sleep(100);
	}
}

export function dialog(page, testid) {
	return page.getByTestId(testid);
}

export async function dialogOpen(page, testid) {
	const overlay = dialog(page, testid);
	await until(
		async () => (await overlay.getAttribute('aria-hidden')) === 'false' && (await overlay.getAttribute('class')).includes('visible'),
		`dialog ${testid} to open`
	);
	return overlay;
}

export async function dialogClosed(page, testid) {
	const overlay = dialog(page, testid);
	await until(async () => (await overlay.getAttribute('aria-hidden')) === 'true', `dialog ${testid} to close`);
}

export async function textOf(locator) {
	return (await locator.innerText()).trim();
}

export async function shot(page, name) {
	await sleep(200); // let the fade finish
	await page.screenshot({ path: join(resultsDir, `${name}.png`), fullPage: true });
}

/** The window only, for a dialog or a fixed layer that a full-page picture would lose in its length. */
export async function windowShot(page, name) {
	await sleep(200); // let the fade finish
	await page.screenshot({ path: join(resultsDir, `${name}.png`) });
}

export async function imageLoaded(img) {
	return img.evaluate((el) => el.complete && el.naturalWidth > 0);
}

/** The tag table's row of the tag with this official name (other rows may name it as a child). */
export function tagRow(page, name) {
	return page.getByTestId('tag-row').filter({ has: page.locator('td.name', { hasText: new RegExp(`^${name}$`) }) });
}

export function check(condition, message) {
	if (!condition) throw new Error(message);
}

/** The controls a finger would use on the page shown that are less than 44 px tall. */
export async function smallTargets(page) {
	return page.evaluate(() =>
		[...document.querySelectorAll('main a[href], main button, main input, main select, nav a, nav button')]
			.filter((el) => el.checkVisibility() && !el.closest('[aria-hidden=true], .visually-hidden'))
			.map((el) => ({ el, box: el.getBoundingClientRect() }))
			.filter(({ el, box }) => box.height < 44 && !(el.matches('input[type=checkbox], input[type=radio]') && el.closest('label')?.getBoundingClientRect().height >= 44))
			.map(({ el, box }) => `${el.tagName.toLowerCase()} "${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 20)}" ${Math.round(box.height)} px`)
	);
}

/** True when the page is wider than the window (it would drift sideways under a finger). */
export async function drifts(page) {
	return page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
}
