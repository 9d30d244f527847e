// End-to-end scenarios of the browser client against the real archive executable, as a new
// user would go through them. Each step depends on the ones before it, so the run stops at the
// first failure. Screenshots of the gallery and of each dialog go to test-results/.
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { baseURL, launchBrowser, launchPlainBrowser, makePng, resultsDir, sleep, startServer, testdataDir } from './harness.js';

const pngPath = join(testdataDir, 'png', 'basn2c08.png');

/** Polls `check` until it gives a truthy value; fails with `what` after the timeout. */
async function until(check, what, timeout = 10_000) {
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

function dialog(page, testid) {
	return page.getByTestId(testid);
}

async function dialogOpen(page, testid) {
	const overlay = dialog(page, testid);
	await until(
		async () => (await overlay.getAttribute('aria-hidden')) === 'false' && (await overlay.getAttribute('class')).includes('visible'),
		`dialog ${testid} to open`
	);
	return overlay;
}

async function dialogClosed(page, testid) {
	const overlay = dialog(page, testid);
	await until(async () => (await overlay.getAttribute('aria-hidden')) === 'true', `dialog ${testid} to close`);
}

async function textOf(locator) {
	return (await locator.innerText()).trim();
}

async function shot(page, name) {
	await sleep(200); // let the fade finish
	await page.screenshot({ path: join(resultsDir, `${name}.png`), fullPage: true });
}

/** The window only, for a dialog or a fixed layer that a full-page picture would lose in its length. */
async function windowShot(page, name) {
	await sleep(200); // let the fade finish
	await page.screenshot({ path: join(resultsDir, `${name}.png`) });
}

async function imageLoaded(img) {
	return img.evaluate((el) => el.complete && el.naturalWidth > 0);
}

/** The tag table's row of the tag with this official name (other rows may name it as a child). */
function tagRow(page, name) {
	return page.getByTestId('tag-row').filter({ has: page.locator('td.name', { hasText: new RegExp(`^${name}$`) }) });
}

function check(condition, message) {
	if (!condition) throw new Error(message);
}

const state = {};

/** The controls a finger would use on the page shown that are less than 44 px tall. */
async function smallTargets(page) {
	return page.evaluate(() =>
		[...document.querySelectorAll('main a[href], main button, main input, main select, nav a, nav button')]
			.filter((el) => el.checkVisibility() && !el.closest('[aria-hidden=true], .visually-hidden'))
			.map((el) => ({ el, box: el.getBoundingClientRect() }))
			.filter(({ el, box }) => box.height < 44 && !(el.matches('input[type=checkbox], input[type=radio]') && el.closest('label')?.getBoundingClientRect().height >= 44))
			.map(({ el, box }) => `${el.tagName.toLowerCase()} "${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 20)}" ${Math.round(box.height)} px`)
	);
}

/** True when the page is wider than the window (it would drift sideways under a finger). */
async function drifts(page) {
	return page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
}

/**
 * A phone (390×844, touch, pixel ratio 3) and the other touch widths: the folded menu, the tag
 * table as cards with a delete confirmation naming the tag, 44 px targets, no sideways drift,
 * and the viewer's swipes, its picture in the top 80 % and its touch hints.
 */
async function phoneLayout() {
	const browser = await launchPlainBrowser();
	try {
		const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true, locale: 'ja-JP' });
		const page = await context.newPage();
		page.setDefaultTimeout(10_000);
		const problems = [];
		page.on('pageerror', (error) => problems.push(error.message));
		const cards = page.getByTestId('illust-card');
		await page.goto(`${baseURL}/?page=1`);
		await until(async () => (await cards.count()) === 10, 'ten cards on the phone');

		// The menu folds behind one button and opens over the page.
		const toggle = page.getByRole('button', { name: 'メニュー', exact: true });
		const menu = page.getByRole('navigation', { name: 'メインメニュー' });
		check(!(await menu.getByRole('link', { name: 'タグを管理' }).isVisible()), 'the phone shows the whole menu');
		const toggleBox = await toggle.boundingBox();
		check(toggleBox.y < 80 && toggleBox.height >= 44, `the menu button is at ${JSON.stringify(toggleBox)}`);
		await toggle.tap();
		await menu.getByRole('link', { name: 'タグを管理' }).tap();
		await until(() => page.url() === `${baseURL}/manage/tags`, 'the tag page from the folded menu');
		check(!(await menu.getByRole('link', { name: 'タグを管理' }).isVisible()), 'the menu stays open after choosing');

		// The tag table as cards: the name first with its actions beside it, all on the screen.
		const row = tagRow(page, 'キャラB');
		await until(async () => (await row.count()) === 1, 'the tag card');
		const name = await row.locator('td.name').boundingBox();
		const remove = await row.getByRole('button', { name: '削除' }).boundingBox();
		check(remove.x + remove.width <= 390 && name.x >= 0, `the card runs off the screen: name ${JSON.stringify(name)}, 削除 ${JSON.stringify(remove)}`);
		check(Math.abs(remove.y + remove.height / 2 - (name.y + name.height / 2)) < 30 && remove.x > name.x, '削除 is not beside the name');
		check(!(await drifts(page)), 'the tag page drifts sideways');
		await shot(page, '40-phone-tags');
		await row.getByRole('button', { name: '削除' }).tap();
		const confirm = await dialogOpen(page, 'confirm-dialog');
		check((await textOf(confirm)).includes('タグ「キャラB」を削除してもよろしいですか？'), 'the confirmation does not name the tag');
		await confirm.getByRole('button', { name: 'キャンセル' }).tap();
		await dialogClosed(page, 'confirm-dialog');
		check((await smallTargets(page)).length === 0, `small targets on the tag page: ${(await smallTargets(page)).join('; ')}`);

		await page.goto(`${baseURL}/manage/backups`);
		await until(async () => (await page.getByTestId('backup-row').count()) > 0, 'the backups');
		check(!(await drifts(page)), 'the backup page drifts sideways');
		check((await smallTargets(page)).length === 0, `small targets on the backup page: ${(await smallTargets(page)).join('; ')}`);

		await page.goto(`${baseURL}/?page=1`);
		await until(async () => (await cards.count()) === 10, 'the gallery again');
		check(!(await drifts(page)), 'the gallery drifts sideways');
		check((await smallTargets(page)).length === 0, `small targets on the gallery: ${(await smallTargets(page)).join('; ')}`);

		// The viewer: the picture keeps the top 80 %, the hints are for fingers, swipes work.
		const ids = await cards.evaluateAll((els) => els.map((el) => el.dataset.illustId));
		const viewer = page.getByTestId('illust-viewer');
		await cards.first().getByRole('button', { name: '拡大して見る' }).tap();
		await until(async () => (await viewer.getAttribute('data-illust-id')) === ids[0], 'the viewer on the phone');
		const stage = await viewer.getByTestId('viewer-stage').boundingBox();
		check(stage.y === 0 && stage.height >= 0.8 * 844 - 1, `the picture has ${stage.height} px of 844`);
		check(await viewer.locator('.hint.touch').isVisible(), 'no touch hints');
		check(!(await viewer.locator('.hint.keys').isVisible()), 'key hints on a touch screen');
		await shot(page, '41-phone-viewer');
		const cdp = await context.newCDPSession(page);
		const swipe = async (from, to) => {
			await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [from] });
			for (let i = 1; i <= 5; i++) {
				const point = { x: from.x + ((to.x - from.x) * i) / 5, y: from.y + ((to.y - from.y) * i) / 5 };
				await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [point] });
			}
			await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
		};
		await swipe({ x: 300, y: 300 }, { x: 80, y: 310 });
		await until(async () => (await viewer.getAttribute('data-illust-id')) === ids[1], 'the next picture after a swipe to the left');
		await swipe({ x: 80, y: 300 }, { x: 300, y: 290 });
		await until(async () => (await viewer.getAttribute('data-illust-id')) === ids[0], 'the previous picture after a swipe to the right');
		await swipe({ x: 200, y: 200 }, { x: 205, y: 450 });
		await until(async () => (await viewer.count()) === 0, 'the viewer to close on a swipe down');

		// The other touch widths: nothing drifts, the menu folds only below 768 px.
		for (const width of [360, 768, 1024]) {
			await page.setViewportSize({ width, height: 800 });
			for (const path of ['/?page=1', '/manage/tags', '/manage/backups']) {
				await page.goto(`${baseURL}${path}`);
				await sleep(300);
				check(!(await drifts(page)), `${path} drifts sideways at ${width} px`);
			}
			check((await toggle.isVisible()) === width < 768, `the menu button at ${width} px`);
		}
		check(problems.length === 0, `page errors: ${problems.join('; ')}`);
		await context.close();
	} finally {
		await browser.close();
	}
}


/** A search that finds nothing and a page past the last say so, each with its way out. */
async function emptySearchAndPastTheEnd(page) {
	const empty = page.getByTestId('gallery-empty');
	await page.goto(`${baseURL}/?source=${encodeURIComponent('どこにもない')}&page=1`);
	await until(async () => (await empty.getAttribute('data-kind')) === 'search', 'the empty search state');
	check((await textOf(empty)).startsWith('条件に合うイラストはありません'), `the empty search says ${await textOf(empty)}`);
	await shot(page, '22-search-empty');
	await empty.getByRole('button', { name: '検索をクリア' }).click();
	await until(async () => page.url() === `${baseURL}/?page=1` && (await page.getByTestId('illust-card').count()) === 10, 'the whole gallery again');

	const lastPage = Math.ceil(Number(await (await fetch(`${baseURL}/api/illusts/count`)).text()) / 10);
	await page.goto(`${baseURL}/?page=${lastPage + 5}`);
	await until(async () => (await empty.getAttribute('data-kind')) === 'past-end', 'the past-the-end state');
	await empty.getByRole('button', { name: `${lastPage} ページ目へ` }).click();
	await until(() => page.url() === `${baseURL}/?page=${lastPage}`, `the last page (is ${page.url()})`);
	check((await empty.count()) === 0, 'the last page still says it is empty');
	await page.goto(`${baseURL}/?page=1`);
}


/**
 * A tag that does not exist yet is made from the import dialog's tag search, on top of it, and
 * is chosen in the batch; nothing typed in the import dialog is lost, and Escape closes only the
 * dialog on top.
 */
async function tagMadeFromImportDialog(page) {
	await page.goto(`${baseURL}/?page=1`);
	await page.getByRole('button', { name: 'イラストを登録' }).click();
	const d = await dialogOpen(page, 'illust-registration-dialog');
	await d.locator('input[type=file][multiple]').setInputFiles(
		[0, 1].map((i) => ({ name: `new-tag-${i}.png`, mimeType: 'image/png', buffer: makePng(40, 30, 7000 + i) }))
	);
	await until(async () => (await d.getByTestId('import-row').count()) === 2, 'two pictures in the list');
	await d.getByRole('textbox', { name: '元URL（省略可）', exact: true }).fill('https://example.com/kept');
	const search = d.getByRole('textbox', { name: 'タグを検索', exact: true });
	await search.fill('その場のタグ');
	const offer = d.getByRole('button', { name: '「その場のタグ」を新しいタグとして作成' });
	await until(async () => (await offer.count()) === 1, 'the offer to create the tag');
	check((await textOf(d.locator('.results'))).includes('検索結果がありません'), 'the empty result text is gone');

	// Escape closes the tag dialog on top, not the import dialog under it.
	await offer.click();
	const t = await dialogOpen(page, 'tag-registration-dialog');
	await page.keyboard.press('Escape');
	await dialogClosed(page, 'tag-registration-dialog');
	check((await d.getAttribute('aria-hidden')) === 'false', 'Escape closed the import dialog too');

	await offer.click();
	await dialogOpen(page, 'tag-registration-dialog');
	const name = t.getByRole('textbox', { name: '正式名称', exact: true });
	check((await name.inputValue()) === 'その場のタグ', `the name is filled with ${await name.inputValue()}`);
	await shot(page, '34-tag-created-from-import');
	await t.locator('label', { hasText: 'その他' }).click();
	await t.getByRole('button', { name: '次へ' }).first().click();
	await t.getByRole('button', { name: '次へ' }).nth(1).click();
	await t.getByRole('button', { name: '登録する' }).click();
	await dialogClosed(page, 'tag-registration-dialog');

	const chosen = d.getByLabel('選択したタグ');
	await until(async () => (await chosen.count()) === 1 && (await textOf(chosen)) === 'その場のタグ', 'the new tag chosen in the batch');
	check((await d.getByRole('textbox', { name: '元URL（省略可）', exact: true }).inputValue()) === 'https://example.com/kept', 'the address typed was lost');
	check((await d.getByTestId('import-row').count()) === 2, 'the pictures chosen were lost');
	check((await search.inputValue()) === '', 'the search text stays');

	// At 1366×768 with many pictures and tags, 登録を開始 stays inside the dialog's edge.
	await page.setViewportSize({ width: 1366, height: 768 });
	await d.locator('input[type=file][multiple]').setInputFiles(
		Array.from({ length: 30 }, (_, i) => ({ name: `many-${i}.png`, mimeType: 'image/png', buffer: makePng(20, 20, 7100 + i) }))
	);
	for (const name of ['作者C', '作品A', 'キャラB', 'テストキャラ']) {
		await search.fill(name);
		await d.locator('.results').getByRole('button', { name }).click();
	}
	const start = await d.getByRole('button', { name: '登録を開始' }).boundingBox();
	const form = await d.locator('form').boundingBox();
	check(start.y >= form.y && start.y + start.height <= Math.min(form.y + form.height, 768), `登録を開始 at ${JSON.stringify(start)} in a form at ${JSON.stringify(form)}`);
	await page.setViewportSize({ width: 1280, height: 900 });
	await d.getByRole('button', { name: 'リセット' }).click();
	await page.keyboard.press('Escape');
	await dialogClosed(page, 'illust-registration-dialog');
}


/** At 1920 px the grid shows as many pages of ten as fill the screen, and the total; a page number can be typed. */
async function gridFillsTheScreen(page) {
	const total = Number(await (await fetch(`${baseURL}/api/illusts/count`)).text());
	const cards = page.getByTestId('illust-card');
	await page.setViewportSize({ width: 1920, height: 1080 });
	await page.goto(`${baseURL}/?page=1`);
	await page.getByRole('button', { name: 'グリッド' }).click();
	const shown = Math.min(total, 60);
	check(total > 10, `the archive holds only ${total}: the test shows nothing`);
	await until(async () => (await cards.count()) === shown, `${shown} cells in the grid (are ${await cards.count()})`);
	const lastBottom = await cards.last().evaluate((el) => el.getBoundingClientRect().bottom);
	check(lastBottom >= 1080, `the grid ends at ${lastBottom} px of a 1080 px window`);
	check((await textOf(page.getByTestId('illust-total'))) === `${total.toLocaleString('ja-JP')} 件`, 'the total is not shown');
	await shot(page, '17b-gallery-grid-1920');
	await page.getByRole('button', { name: '一列' }).click();
	await until(async () => (await cards.count()) === 10, 'the column of ten again');

	// A page number typed, then Enter.
	const lastPage = Math.ceil(total / 10);
	await page.getByRole('spinbutton', { name: 'ページ番号' }).fill(String(lastPage));
	await page.getByRole('spinbutton', { name: 'ページ番号' }).press('Enter');
	await until(() => page.url() === `${baseURL}/?page=${lastPage}`, `page ${lastPage} (is ${page.url()})`);
	await until(async () => (await cards.count()) === total - (lastPage - 1) * 10, 'the last page\'s cards');
	await page.setViewportSize({ width: 1280, height: 900 });
	await page.goto(`${baseURL}/?page=1`);
	await until(async () => (await cards.count()) === 10, 'page 1 again');
}


/**
 * A link to a picture in the viewer opens it wherever it is now, says where it is in the list,
 * and shows a small picture at twice its size with sharp pixels.
 */
async function viewerLinksLast(page) {
	const viewer = page.getByTestId('illust-viewer');
	const total = Number(await (await fetch(`${baseURL}/api/illusts/count`)).text());
	const third = (await (await fetch(`${baseURL}/api/illusts/latest/?page=3`)).json()).map((i) => i.illustID);
	// The link names page 1, as it did before newer pictures pushed this one to page 3.
	await page.goto(`${baseURL}/?page=1&view=${third[0]}`);
	await until(async () => (await viewer.getAttribute('data-illust-id')) === third[0], 'the linked picture in the viewer');
	check(page.url() === `${baseURL}/?page=3&view=${third[0]}`, `the address is ${page.url()}`);
	const position = viewer.getByTestId('viewer-position');
	check((await textOf(position)) === `21 / ${total}`, `the viewer says ${await textOf(position)}`);
	await page.keyboard.press('ArrowRight');
	await until(async () => (await viewer.getAttribute('data-illust-id')) === third[1], 'the next picture of page 3');
	check((await textOf(position)) === `22 / ${total}`, `the viewer says ${await textOf(position)}`);

	// The test pictures are 32 px wide: shown at 64, pixels kept as blocks.
	const img = viewer.getByTestId('viewer-stage').locator('img');
	await until(() => imageLoaded(img), 'the picture');
	const shown = await img.evaluate((el) => ({ natural: el.naturalWidth, width: el.getBoundingClientRect().width, rendering: getComputedStyle(el).imageRendering }));
	check(shown.width === shown.natural * 2, `a ${shown.natural} px picture is shown ${shown.width} px wide`);
	check(shown.rendering === 'pixelated', `the enlarged picture is drawn ${shown.rendering}`);
	await shot(page, '18b-viewer-linked');
	await page.keyboard.press('Escape');
	await until(async () => (await viewer.count()) === 0, 'the viewer to close');

	// A picture that is gone: the page says so and opens nothing.
	await page.goto(`${baseURL}/?page=1&view=no-such-picture`, { waitUntil: 'commit' });
	await until(async () => (await page.getByRole('status').filter({ hasText: 'リンクのイラストはこの一覧にありません' }).count()) === 1, 'the missing-picture notice');
	check((await viewer.count()) === 0, 'a viewer opened for a missing picture');
	await page.goto(`${baseURL}/?page=1`);
}


/**
 * The search bar's keys and resets, and a search inside a book. Uses the tags and the three
 * pictures the search step made.
 */
async function searchBarKeysAndBook(page) {
	const bar = page.getByRole('search', { name: 'イラストを検索' });
	const field = bar.getByRole('textbox', { name: '検索するタグ' });
	const chips = bar.getByTestId('search-chips');
	const cards = page.getByTestId('illust-card');
	const tagID = async (name) =>
		(await (await fetch(`${baseURL}/api/tags/search/?query=${encodeURIComponent(name)}`)).json()).find((t) => t.officialName === name).tagID;
	const [B, C, testChara] = [await tagID('キャラB'), await tagID('作者C'), await tagID('テストキャラ')];

	// ↓ moves the highlight to the second suggestion and Enter picks it.
	await page.goto(`${baseURL}/?page=1`);
	await field.fill('キャラ');
	await until(async () => (await bar.locator('.results button').count()) === 2, 'two suggestions');
	await field.press('ArrowDown');
	await until(async () => (await textOf(bar.locator('.results button[aria-current=true]'))).startsWith('テストキャラ'), 'the second highlighted');
	await field.press('Enter');
	await until(() => page.url() === `${baseURL}/?tag=${testChara}&page=1`, `the picked tag's search (is ${page.url()})`);
	check((await field.inputValue()) === '', 'picking by Enter leaves the text');

	// 検索をクリア also clears the exclusion tick: the next tag is a required one again.
	const exclude = bar.getByRole('checkbox', { name: '除外として追加' });
	await exclude.check();
	await bar.getByRole('button', { name: '検索をクリア' }).click();
	await until(() => page.url() === `${baseURL}/?page=1`, 'the cleared address');
	check(!(await exclude.isChecked()), '除外として追加 stays ticked after 検索をクリア');

	// A search from a book's gallery stays inside the book.
	check((await fetch(`${baseURL}/api/books/create`, { method: 'POST', body: JSON.stringify({ name: '検索ブック' }) })).ok, 'creating the book');
	const bookID = (await (await fetch(`${baseURL}/api/books/all`)).json()).find((b) => b.name === '検索ブック').bookID;
	const ofC = (await (await fetch(`${baseURL}/api/illusts/search/?tagID=${C}&page=1`)).json()).map((i) => i.illustID);
	const added = await fetch(`${baseURL}/api/books/update`, {
		method: 'PATCH',
		body: JSON.stringify({ bookID, name: '', addedIllusts: ofC, removedIllusts: [] })
	});
	check(added.ok && ofC.length === 2, `filling the book: ${added.status}, ${ofC.length} pictures`);
	await page.goto(`${baseURL}/?bookID=${bookID}&page=1`);
	await until(async () => (await cards.count()) === 2, 'the book with two cards');
	await field.fill('キャラB');
	await bar.locator('.results').getByRole('button', { name: 'キャラB' }).click();
	await until(
		async () => page.url() === `${baseURL}/?bookID=${bookID}&tag=${B}&page=1` && (await cards.count()) === 1,
		`the search inside the book (is ${page.url()})`
	);
	check((await textOf(page.locator('h1'))) === '検索ブック', 'the heading leaves the book');
	check((await textOf(chips)) === 'キャラB', 'the bar shows the tag');
	await bar.getByRole('button', { name: '検索をクリア' }).click();
	await until(async () => page.url() === `${baseURL}/?bookID=${bookID}&page=1` && (await cards.count()) === 2, 'the whole book again');
}

/** Every dialog has a close button a finger can press; it closes the dialog and keeps its form. */
async function dialogCloseButton(page) {
	await page.getByRole('button', { name: 'ブックを作成' }).click();
	const d = await dialogOpen(page, 'book-creation-dialog');
	await d.getByRole('textbox', { name: 'ブックの名前', exact: true }).fill('閉じても残る');
	const close = d.getByRole('button', { name: '閉じる', exact: true });
	const box = await close.boundingBox();
	check(box.width >= 44 && box.height >= 44, `the close button is ${box.width}×${box.height}`);
	await close.click();
	await dialogClosed(page, 'book-creation-dialog');
	await page.getByRole('button', { name: 'ブックを作成' }).click();
	await dialogOpen(page, 'book-creation-dialog');
	check((await d.getByRole('textbox', { name: 'ブックの名前', exact: true }).inputValue()) === '閉じても残る', 'the name was lost');
	await d.getByRole('textbox', { name: 'ブックの名前', exact: true }).fill('');
	await page.keyboard.press('Escape');
	await dialogClosed(page, 'book-creation-dialog');
}


/**
 * Similar pictures: registering a half-size copy of a stored picture shows the notice with both
 * side by side, merging keeps the larger with the tags of both, the viewer's strip shows a
 * JPEG copy, and the review page lists the pair as a group that "重複ではない" takes away.
 */
async function similarPictures(page) {
	const send = (path, body) => fetch(`${baseURL}${path}`, { method: 'POST', body: JSON.stringify(body) });
	const latest = async () => (await (await fetch(`${baseURL}/api/illusts/latest/?page=1`)).json())[0];
	const original = readFileSync(join(testdataDir, 'webp', 'lossless1.webp'));
	const registered = await send('/api/illusts/register', { base64: `data:image/webp;base64,${original.toString('base64')}`, originalURL: '', tags: [] });
	check(registered.ok, `the original was refused: ${await registered.text()}`);
	const originalID = (await latest()).illustID;

	// The copies are made by the browser: half the size as PNG, and a JPEG at quality 60.
	await page.goto(`${baseURL}/?page=1`);
	const [half, jpeg] = await page.evaluate(async (base64) => {
		const img = new Image();
		img.src = `data:image/webp;base64,${base64}`;
		await img.decode();
		const draw = (scale) => {
			const canvas = document.createElement('canvas');
			canvas.width = Math.round(img.width * scale);
			canvas.height = Math.round(img.height * scale);
			const context = canvas.getContext('2d');
			// JPEG has no alpha: the transparent parts become white, as the signature takes them.
			if (scale === 1) {
				context.fillStyle = '#fff';
				context.fillRect(0, 0, canvas.width, canvas.height);
			}
			context.drawImage(img, 0, 0, canvas.width, canvas.height);
			return canvas;
		};
		return [draw(0.5).toDataURL('image/png').split(',')[1], draw(1).toDataURL('image/jpeg', 0.6).split(',')[1]];
	}, original.toString('base64'));

	await page.getByRole('button', { name: 'イラストを登録' }).click();
	const d = await dialogOpen(page, 'illust-registration-dialog');
	await d.locator('input[type=file][multiple]').setInputFiles({ name: 'half.png', mimeType: 'image/png', buffer: Buffer.from(half, 'base64') });
	await until(async () => imageLoaded(d.locator('img.preview')), 'the preview image');
	await d.getByRole('button', { name: '次へ' }).click();
	await d.getByRole('textbox', { name: 'タグを検索', exact: true }).fill('テスト');
	await d.locator('.results').getByRole('button', { name: 'テストキャラ' }).click();
	await d.getByRole('button', { name: '送信する' }).click();
	await dialogClosed(page, 'illust-registration-dialog');
	const copyID = (await latest()).illustID;

	const notice = await dialogOpen(page, 'similar-notice');
	check((await textOf(notice.locator('h2, .title').first())).includes('似た画像が既に登録されています'), 'the notice has its title');
	const cards = notice.getByTestId('similar-card');
	await until(async () => (await cards.count()) === 2, 'the new picture and the stored one side by side');
	check((await cards.nth(0).getAttribute('data-illust-id')) === copyID, 'the new picture comes first');
	check((await cards.nth(1).getAttribute('data-illust-id')) === originalID, 'the stored picture is proposed');
	check((await textOf(cards.nth(1).getByTestId('similar-size'))) === '1000 × 307', 'the stored picture states its size');
	await until(() => imageLoaded(cards.nth(1).locator('img')), 'the stored picture\'s thumbnail');
	await windowShot(page, '50-similar-notice');
	await notice.getByRole('button', { name: '1 枚にまとめる' }).click();
	await dialogClosed(page, 'similar-notice');
	const kept = await (await fetch(`${baseURL}/api/similar/illust/?illustID=${originalID}`)).json();
	check(kept === null, 'the copy is still found beside the original');
	const merged = (await (await fetch(`${baseURL}/api/illusts/latest/?page=1`)).json()).find((i) => i.illustID === originalID);
	check(merged?.tags?.some((tag) => tag.officialName === 'テストキャラ'), 'the kept picture lacks the copy\'s tag');
	check(!(await (await fetch(`${baseURL}/api/illusts/latest/?page=1`)).json()).some((i) => i.illustID === copyID), 'the copy is still listed');

	// A JPEG copy, registered apart from the client: the viewer's strip shows it.
	check((await send('/api/illusts/register', { base64: `data:image/jpeg;base64,${jpeg}`, originalURL: '', tags: [] })).ok, 'the JPEG copy was refused');
	const jpegID = (await latest()).illustID;
	await page.goto(`${baseURL}/?page=1&view=${originalID}`);
	const viewer = page.getByTestId('illust-viewer');
	await until(async () => (await viewer.getAttribute('data-illust-id')) === originalID, 'the original in the viewer');
	const strip = viewer.getByTestId('similar-strip');
	await until(async () => (await strip.locator('a').count()) === 1, 'one picture in the viewer\'s strip');
	check((await strip.locator('a').getAttribute('href')) === `/media/illusts/${jpegID}.webp`, 'the strip shows another picture');
	await until(() => imageLoaded(strip.locator('img')), 'the strip\'s thumbnail');
	await windowShot(page, '51-viewer-similar-strip');
	await page.keyboard.press('Escape');
	await until(async () => (await viewer.count()) === 0, 'the viewer to close');

	// The review page finds the pair among the groups of the whole archive.
	await page.getByRole('link', { name: '重複の候補' }).click();
	await until(async () => (await textOf(page.locator('h1'))) === '重複の候補', 'the review page');
	await page.getByRole('button', { name: '確認を開始' }).click();
	const pair = page.getByTestId('similar-group').filter({ has: page.locator(`[data-illust-id="${jpegID}"]`) });
	await until(async () => (await pair.count()) === 1, 'the pair listed as a group', 30_000);
	check((await pair.getByTestId('similar-card').count()) === 2, 'the group holds more than the pair');
	check((await pair.locator(`[data-illust-id="${originalID}"]`).count()) === 1, 'the group lacks the original');
	await until(() => imageLoaded(pair.locator('img').first()), 'the group\'s thumbnails');
	await pair.scrollIntoViewIfNeeded();
	await windowShot(page, '52-similar-review');
	await pair.getByRole('button', { name: '重複ではない' }).click();
	await until(async () => (await pair.count()) === 0, 'the pair to leave the groups');
	// Remembered by the server: a reload of the page does not propose it again.
	await page.reload();
	await until(async () => (await page.getByTestId('similar-group-count').count()) === 1, 'the review page after a reload');
	check((await pair.count()) === 0, 'a pair marked as not the same is proposed again');
	await page.goto(`${baseURL}/?page=1`);
}

const steps = [
	[
		'opening "/" shows the gallery at page=1',
		async (page) => {
			await page.goto(`${baseURL}/`);
			await until(() => page.url() === `${baseURL}/?page=1`, `the address to become /?page=1 (is ${page.url()})`);
			await until(async () => (await textOf(page.locator('h1'))) === 'イラスト一覧', 'the heading イラスト一覧');
			await until(async () => (await page.title()) === 'イラスト一覧 / Vistrelle', 'the window title');
			check((await page.getByTestId('illust-card').count()) === 0, 'a new archive shows no cards');
			// It says what to do instead of a blank page, and its button opens the registration.
			const empty = page.getByTestId('gallery-empty');
			await until(async () => (await textOf(empty)).startsWith('まだイラストがありません'), 'the empty archive text');
			check((await textOf(empty)).includes('ドロップ'), 'the empty archive does not mention dropping files');
			await shot(page, '01-gallery-empty');
			await empty.getByRole('button', { name: '画像を選んで登録する' }).click();
			await dialogOpen(page, 'illust-registration-dialog');
			await page.keyboard.press('Escape');
			await dialogClosed(page, 'illust-registration-dialog');
		}
	],
	[
		'the navigation is whole and usable at every width from 360 px: beside the content from 768 px, behind one button below',
		async (page) => {
			const entries = page.getByRole('navigation', { name: 'メインメニュー' }).locator('a, button');
			const toggle = page.getByRole('button', { name: 'メニュー', exact: true });
			check((await entries.count()) === 8, 'the navigation does not hold eight entries');
			for (const width of [360, 414, 600, 767, 768, 800, 850, 900, 970, 1024, 1366, 1920]) {
				await page.setViewportSize({ width, height: 800 });
				const folded = width < 768;
				check((await toggle.isVisible()) === folded, `at ${width} px the menu button is ${folded ? 'hidden' : 'shown'}`);
				if (folded) {
					check(!(await entries.first().isVisible()), `at ${width} px the folded menu shows its entries`);
					await toggle.click();
					await until(() => entries.first().isVisible(), `the menu to open at ${width} px`);
				}
				const problems = await entries.evaluateAll((elements, [viewportWidth, folded]) => {
					const main = document.querySelector('main').getBoundingClientRect();
					return elements.flatMap((el) => {
						const box = el.getBoundingClientRect();
						const name = el.textContent.trim();
						const found = [];
						if (box.left < 0 || box.right > viewportWidth) found.push(`${name} spans ${box.left}..${box.right}`);
						const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
						if (!el.contains(hit)) found.push(`${name} is covered by ${hit?.tagName}`);
						// An open folded menu lies over the page, as a menu does.
						const overlaps = box.left < main.right && main.left < box.right && box.top < main.bottom && main.top < box.bottom;
						if (overlaps && !folded) found.push(`${name} overlaps the page content`);
						if (folded && box.height < 44) found.push(`${name} is ${box.height} px tall`);
						return found;
					});
				}, [width, folded]);
				check(problems.length === 0, `at ${width} px: ${problems.join('; ')}`);
				if (folded) {
					await page.keyboard.press('Escape');
					await until(async () => !(await entries.first().isVisible()), `the menu to fold at ${width} px`);
				}
			}
			await page.setViewportSize({ width: 800, height: 800 });
			await shot(page, '01-navigation-800px');
			await page.setViewportSize({ width: 1280, height: 900 });
		}
	],
	[
		'creating a "work" tag with two aliases',
		async (page) => {
			await page.getByRole('button', { name: 'タグを作成' }).click();
			const d = await dialogOpen(page, 'tag-registration-dialog');
			await until(async () => (await textOf(d.locator('.progress .label'))) === '1. タグの種類を選択', 'step 1 label');
			await d.locator('label', { hasText: '作品' }).click();
			await d.getByRole('textbox', { name: '正式名称', exact: true }).fill('テスト作品');
			await d.getByRole('textbox', { name: '別名（省略可）', exact: true }).fill(' さくひん , work-a');
			await d.getByRole('button', { name: '次へ' }).first().click();
			await until(async () => (await textOf(d.locator('.progress .label'))) === '4. 親タグを選択', 'step 4 label');
			check(await d.getByRole('button', { name: '登録する' }).isDisabled(), '登録する is enabled before the parent step');
			await d.getByRole('button', { name: '次へ' }).nth(1).click();
			await until(async () => (await textOf(d.locator('.progress .label'))) === '5. タグを登録', 'step 5 label');
			await shot(page, '02-tag-registration-dialog');
			await d.getByRole('button', { name: '登録する' }).click();
			await dialogClosed(page, 'tag-registration-dialog');
		}
	],
	[
		'creating a "character" tag whose parent is the work tag',
		async (page) => {
			await page.getByRole('button', { name: 'タグを作成' }).click();
			const d = await dialogOpen(page, 'tag-registration-dialog');
			// The form was cleared after the last success.
			check((await textOf(d.locator('.progress .label'))) === '1. タグの種類を選択', 'the tag form was not cleared');
			await d.locator('label', { hasText: 'キャラクター' }).click();
			await d.getByRole('textbox', { name: '正式名称', exact: true }).fill('テストキャラ');
			await d.getByRole('button', { name: '次へ' }).first().click();
			await d.getByRole('textbox', { name: '親タグを検索', exact: true }).fill('テスト作');
			await d.locator('.results').getByRole('button', { name: 'テスト作品' }).click();
			await until(async () => (await d.locator('.chips').innerText()).includes('テスト作品'), 'the parent chip');
			check((await d.getByRole('textbox', { name: '親タグを検索', exact: true }).inputValue()) === '', 'picking a result clears the search text');
			await d.getByRole('button', { name: '登録する' }).click();
			await dialogClosed(page, 'tag-registration-dialog');
		}
	],
	[
		'the tag management page lists both tags with their counts',
		async (page) => {
			await page.getByRole('link', { name: 'タグを管理' }).click();
			await until(() => page.url() === `${baseURL}/manage/tags`, 'the tag page address');
			await until(async () => (await page.getByTestId('tag-row').count()) === 2, 'two tag rows');
			await until(async () => (await page.title()) === 'タグを管理 / Vistrelle', 'the window title');
			const work = tagRow(page, 'テスト作品');
			const cells = await work.locator('td').allInnerTexts();
			check(cells[1].trim() === '作品', `the type cell reads ${cells[1]}`);
			check(cells[2].trim() === '2個', `the alias cell reads ${cells[2]}`);
			// The child was registered after the list was loaded; the row shows the tag as fetched then.
			const chara = tagRow(page, 'テストキャラ');
			const charaCells = await chara.locator('td').allInnerTexts();
			check(charaCells[2].trim() === '（なし）', `the character's alias cell reads ${charaCells[2]}`);
			state.workTagID = await work.getAttribute('data-tag-id');
			state.charaTagID = await chara.getAttribute('data-tag-id');
			await shot(page, '03-tag-management');
		}
	],
	[
		'registering a PNG with a tag shows its card and image',
		async (page) => {
			await page.getByRole('link', { name: 'イラスト一覧' }).click();
			await until(() => page.url() === `${baseURL}/?page=1`, 'the gallery address');
			await page.getByRole('button', { name: 'イラストを登録' }).click();
			const d = await dialogOpen(page, 'illust-registration-dialog');
			await d.locator('input[type=file][multiple]').setInputFiles(pngPath);
			await until(async () => (await textOf(d.locator('.progress .label'))) === '2. 元URLを入力', 'step 2 label');
			await until(async () => imageLoaded(d.locator('img.preview')), 'the preview image');
			await d.getByRole('textbox', { name: '元URL（省略可）', exact: true }).fill('https://example.com/post/1');
			await d.getByRole('button', { name: '次へ' }).click();
			await until(async () => (await textOf(d.locator('.progress .label'))) === '3. タグを選択', 'step 3 label');
			check(await d.getByRole('button', { name: '送信する' }).isDisabled(), 'sending is possible without a tag');
			await d.getByRole('textbox', { name: 'タグを検索', exact: true }).fill('キャラ');
			await d.locator('.results').getByRole('button', { name: 'テストキャラ' }).click();
			await until(async () => (await textOf(d.locator('.progress .label'))) === '4. イラストをアップロード', 'step 4 label');
			await shot(page, '04-illust-registration-dialog');
			await d.getByRole('button', { name: '送信する' }).click();
			await dialogClosed(page, 'illust-registration-dialog');
			const card = page.getByTestId('illust-card');
			await until(async () => (await card.count()) === 1, 'one illustration card');
			await until(async () => imageLoaded(card.locator('img')), 'the card image to load');
			const link = card.getByRole('link', { name: '元の投稿を見る' });
			check((await link.getAttribute('href')) === 'https://example.com/post/1', 'the source link');
			check((await link.getAttribute('rel')).includes('noreferrer'), 'the source link passes the referrer');
			check((await card.locator('.chips').innerText()).includes('テストキャラ'), 'the card lacks its tag chip');
			state.illustID = await card.getAttribute('data-illust-id');
			await shot(page, '05-gallery-one-card');
		}
	],
	[
		'registering the same file again says it is already registered',
		async (page) => {
			await page.getByRole('button', { name: 'イラストを登録' }).click();
			const d = await dialogOpen(page, 'illust-registration-dialog');
			await d.locator('input[type=file][multiple]').setInputFiles(pngPath);
			await d.getByRole('button', { name: '次へ' }).click();
			await d.getByRole('textbox', { name: 'タグを検索', exact: true }).fill('テスト');
			await d.locator('.results').getByRole('button', { name: 'テスト作品' }).click();
			await d.getByRole('button', { name: '送信する' }).click();
			await until(
				async () => (await d.getByRole('alert').innerText()).trim() === 'このイラストは既に登録されています。',
				'the duplicate error line'
			);
			check(!(await d.getByRole('button', { name: '送信する' }).isDisabled()), 'the submit button stays disabled');
			await shot(page, '06-illust-registration-duplicate');
			await page.keyboard.press('Escape');
			await dialogClosed(page, 'illust-registration-dialog');
			check((await page.getByTestId('illust-card').count()) === 1, 'a second card appeared');
		}
	],
	[
		'a tag chip filters the gallery by that tag',
		async (page) => {
			const counts = [];
			const recordCount = (request) => {
				if (request.url().includes('/api/illusts/count')) counts.push(new URL(request.url()).search);
			};
			page.on('request', recordCount);
			await page.getByTestId('illust-card').getByRole('link', { name: 'テストキャラ' }).click();
			await until(
				() => page.url() === `${baseURL}/?tagID=${state.charaTagID}&page=1`,
				`the tag address (is ${page.url()})`
			);
			await until(async () => (await textOf(page.locator('h1'))) === '「テストキャラ」の検索結果', 'the tag heading');
			await until(async () => (await page.getByTestId('illust-card').count()) === 1, 'the tagged card');
			await sleep(500);
			page.off('request', recordCount);
			// Once for the one list shown, and with the tag's filter.
			check(counts.join(' ') === `?tagID=${state.charaTagID}`, `the count was asked for as ${JSON.stringify(counts)}`);
		}
	],
	[
		'creating a book',
		async (page) => {
			await page.getByRole('button', { name: 'ブックを作成' }).click();
			const d = await dialogOpen(page, 'book-creation-dialog');
			await until(
				async () => (await page.evaluate(() => document.activeElement?.getAttribute('placeholder'))) === 'ブックの名前を入力',
				'the name field to take the focus'
			);
			check(await d.getByRole('button', { name: '保存する' }).isDisabled(), 'saving is possible with an empty name');
			await d.getByRole('textbox', { name: 'ブックの名前', exact: true }).fill('テストブック');
			// Tab and Shift+Tab go round inside the open dialog.
			for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
				await page.keyboard.press(key);
				check(
					await page.evaluate(() => !!document.activeElement?.closest('[data-testid="book-creation-dialog"]')),
					`${key} took the focus out of the open dialog`
				);
			}
			await shot(page, '07-book-creation-dialog');
			await d.getByRole('button', { name: '保存する' }).click();
			await dialogClosed(page, 'book-creation-dialog');
			// The name stays for the next opening.
			await page.getByRole('button', { name: 'ブックを作成' }).click();
			await dialogOpen(page, 'book-creation-dialog');
			check((await d.getByRole('textbox', { name: 'ブックの名前', exact: true }).inputValue()) === 'テストブック', 'the book name was not kept');
			// A click on the overlay outside the form closes it.
			await page.mouse.click(5, 5);
			await dialogClosed(page, 'book-creation-dialog');
		}
	],
	[
		'adding the illustration to the book from the card menu',
		async (page) => {
			await page.getByRole('link', { name: 'イラスト一覧' }).click();
			await until(async () => (await textOf(page.locator('h1'))) === 'イラスト一覧', 'the gallery');
			const card = page.getByTestId('illust-card');
			// By keyboard: focus the menu button, open the menu, take its first entry.
			await card.getByRole('button', { name: 'イラストの操作' }).focus();
			await until(
				async () => (await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))) === 'イラストの操作',
				'the focus on the menu button'
			);
			await page.keyboard.press('Enter');
			await until(async () => (await page.getByRole('menuitem', { name: 'ブックに追加' }).count()) === 1, 'the open menu');
			await until(
				async () => (await page.evaluate(() => document.activeElement?.textContent?.trim())) === 'ブックに追加',
				'the focus on the first menu entry'
			);
			await page.keyboard.press('Enter');
			const d = await dialogOpen(page, 'add-to-book-dialog');
			const book = d.getByRole('button', { name: 'テストブック' });
			await until(async () => !(await book.isDisabled()), 'the book button to be enabled');
			await shot(page, '08-add-to-book-dialog');
			await book.click();
			await dialogClosed(page, 'add-to-book-dialog');
		}
	],
	[
		'opening the book from the books page',
		async (page) => {
			await page.getByRole('link', { name: 'ブック一覧' }).click();
			await until(() => page.url() === `${baseURL}/books`, 'the books address');
			const card = page.getByTestId('book-card');
			await until(async () => (await card.count()) === 1, 'one book card');
			await until(async () => imageLoaded(card.locator('img')), 'the book thumbnail');
			state.bookID = await card.getAttribute('data-book-id');
			await shot(page, '09-books');
			// Hold back the book's name: the window title and the menu must not show it blank.
			let release;
			const held = new Promise((r) => (release = r));
			let continued;
			const holdBook = (route) => {
				continued = held.then(() => route.continue()).catch(() => {});
			};
			await page.route('**/api/books/find/**', holdBook);
			await card.getByRole('link', { name: 'テストブック' }).click();
			await until(() => page.url() === `${baseURL}/?bookID=${state.bookID}&page=1`, `the book address (is ${page.url()})`);
			await until(async () => (await page.getByTestId('illust-card').count()) === 1, 'the book card');
			await until(() => continued !== undefined, 'the book to be asked for');
			check((await page.title()) === 'Vistrelle', `the window title while the name loads is ${JSON.stringify(await page.title())}`);
			const menuButton = page.getByTestId('illust-card').getByRole('button', { name: 'イラストの操作' });
			const takeOut = page.getByRole('menuitem', { name: 'ブックから削除' });
			await menuButton.click();
			await until(async () => (await takeOut.count()) === 1, 'ブックから削除 in the menu');
			check((await takeOut.getAttribute('aria-disabled')) === 'true', 'ブックから削除 is offered before the book name is known');
			await page.keyboard.press('Escape');
			release();
			await continued;
			await page.unroute('**/api/books/find/**', holdBook);
			await until(async () => (await textOf(page.locator('h1'))) === 'テストブック', 'the book heading');
			await until(async () => (await page.title()) === 'テストブック / Vistrelle', 'the book window title');
			await menuButton.click();
			await until(async () => (await takeOut.getAttribute('aria-disabled')) !== 'true', 'ブックから削除 to be enabled');
			await page.keyboard.press('Escape');
		}
	],
	[
		'renaming the book',
		async (page) => {
			await page.getByRole('link', { name: 'ブック一覧' }).click();
			const card = page.getByTestId('book-card');
			await until(async () => (await card.count()) === 1, 'the book card');
			await card.getByRole('button', { name: 'ブックの操作' }).click();
			await page.getByRole('menuitem', { name: '登録情報を編集' }).click();
			const d = await dialogOpen(page, 'book-edit-dialog');
			check((await d.getByRole('textbox', { name: '名前', exact: true }).inputValue()) === 'テストブック', 'the edit dialog shows the current name');
			await d.getByRole('textbox', { name: '名前', exact: true }).fill('改名したブック');
			await shot(page, '10-book-edit-dialog');
			await d.getByRole('button', { name: '保存する' }).click();
			await dialogClosed(page, 'book-edit-dialog');
			await until(async () => (await textOf(card.locator('h2'))) === '改名したブック', 'the new book name');
		}
	],
	[
		'deleting the book',
		async (page) => {
			const card = page.getByTestId('book-card');
			await card.getByRole('button', { name: 'ブックの操作' }).click();
			await page.getByRole('menuitem', { name: '削除' }).click();
			const d = await dialogOpen(page, 'confirm-dialog');
			check(
				(await textOf(d.locator('.message'))) === 'ブック「改名したブック」を削除してもよろしいですか？',
				'the confirmation message'
			);
			await shot(page, '11-confirm-dialog');
			await d.getByRole('button', { name: '操作を確定' }).click();
			await dialogClosed(page, 'confirm-dialog');
			await until(async () => (await card.count()) === 0, 'the book card to disappear');
		}
	],
	[
		"editing an illustration's tags",
		async (page) => {
			await page.getByRole('link', { name: 'イラスト一覧' }).click();
			const card = page.getByTestId('illust-card');
			await until(async () => (await card.count()) === 1, 'the card');
			await card.getByRole('button', { name: 'イラストの操作' }).click();
			await page.getByRole('menuitem', { name: '登録情報を編集' }).click();
			const d = await dialogOpen(page, 'illust-edit-dialog');
			await d.getByRole('button', { name: 'テストキャラを外す' }).click();
			check(await d.getByRole('button', { name: '保存する' }).isDisabled(), 'saving is possible without tags');
			await d.getByRole('textbox', { name: 'タグを検索', exact: true }).fill('作品');
			await d.locator('.results').getByRole('button', { name: 'テスト作品' }).click();
			await d.getByRole('textbox', { name: '元URL', exact: true }).fill('');
			await shot(page, '12-illust-edit-dialog');
			await d.getByRole('button', { name: '保存する' }).click();
			await dialogClosed(page, 'illust-edit-dialog');
			await until(async () => (await card.locator('.chips').innerText()).trim() === 'テスト作品', 'the new tag on the card');
			await until(async () => (await card.innerText()).includes('元の投稿を見る（リンク切れ）'), 'the broken-link text');
		}
	],
	[
		'the tag edit dialog offers neither the tag itself nor its child as parent',
		async (page) => {
			await page.getByRole('link', { name: 'タグを管理' }).click();
			const row = tagRow(page, 'テスト作品');
			await until(async () => (await row.count()) === 1, 'the work tag row');
			await row.getByRole('button', { name: '編集' }).click();
			const d = await dialogOpen(page, 'tag-edit-dialog');
			check((await d.getByRole('textbox', { name: '別名（省略可）', exact: true }).inputValue()) === 'さくひん, work-a', 'the alias text of the edit dialog');
			// "テスト" matches both tags; neither may become the work tag's parent.
			const searched = page.waitForResponse((r) => r.url().includes('/api/tags/search/?query=%E3%83%86%E3%82%B9%E3%83%88&'));
			await d.getByRole('textbox', { name: '親タグを検索', exact: true }).fill('テスト');
			await searched;
			await until(async () => (await textOf(d.locator('.results .empty'))) === '検索結果がありません', 'the empty result');
			await shot(page, '13-tag-edit-dialog-no-parent');
			await page.keyboard.press('Escape');
			await dialogClosed(page, 'tag-edit-dialog');
		}
	],
	[
		'deleting a parent tag frees its child, which can then be edited',
		async (page) => {
			const row = tagRow(page, 'テスト作品');
			await row.getByRole('button', { name: '削除' }).click();
			const d = await dialogOpen(page, 'confirm-dialog');
			check((await textOf(d.locator('.message'))) === 'タグ「テスト作品」を削除してもよろしいですか？', 'the confirmation message');
			await d.getByRole('button', { name: 'タグを削除' }).click();
			await dialogClosed(page, 'confirm-dialog');
			await until(async () => (await row.count()) === 0, 'the tag row to disappear');
			check((await page.getByTestId('tag-row').count()) === 1, 'another row went too');
			const child = tagRow(page, 'テストキャラ');
			await child.getByRole('button', { name: '編集' }).click();
			const e = await dialogOpen(page, 'tag-edit-dialog');
			await until(async () => (await e.locator('.chips').count()) === 0, 'the deleted parent to leave the child');
			await e.getByRole('textbox', { name: '別名（省略可）', exact: true }).fill('きゃら');
			await e.getByRole('button', { name: '保存する' }).click();
			await dialogClosed(page, 'tag-edit-dialog');
			await until(async () => (await child.locator('td').nth(2).innerText()).trim() === '1個', 'the saved alias');
		}
	],
	[
		'reloading "/books" and "/manage/tags" shows those pages',
		async (page) => {
			for (const [path, heading] of [
				['/books', 'ブック一覧'],
				['/manage/tags', 'タグを管理']
			]) {
				await page.goto(`${baseURL}${path}`);
				await until(async () => (await textOf(page.locator('h1'))) === heading, `the heading of ${path} after a reload`);
				// The shell starts after the page: it must not take the title back.
				await until(() => page.evaluate(() => document.readyState === 'complete'), 'the page to load');
				await sleep(300);
				const title = await page.title();
				check(title === `${heading} / Vistrelle`, `the window title of ${path} after a reload is ${JSON.stringify(title)}`);
			}
			await until(async () => (await page.getByTestId('tag-row').count()) === 1, 'the remaining tag row');
			// A damaged cached list is passed over: the gallery still loads from the server.
			await page.evaluate(() => localStorage.setItem('cache', '{"illusts": [1,'));
			await page.goto(`${baseURL}/?page=1`);
			await until(async () => (await page.getByTestId('illust-card').count()) === 1, 'the card after a damaged cache');
		}
	],
	[
		'after a reload the last list shows before the server answers, then deleting the illustration',
		async (page) => {
			// Hold back the list reply: the cached card must be there anyway.
			let release;
			const held = new Promise((r) => (release = r));
			let continued;
			const handler = (route) => {
				continued = held.then(() => route.continue()).catch(() => {});
			};
			await page.route('**/api/illusts/latest/**', handler);
			await page.goto(`${baseURL}/?page=1`);
			await until(async () => (await page.getByTestId('illust-card').count()) === 1, 'the cached card');
			check(continued !== undefined, 'the list was not asked for');
			release();
			await continued;
			await page.unroute('**/api/illusts/latest/**', handler);
			const card = page.getByTestId('illust-card');
			await card.getByRole('button', { name: 'イラストの操作' }).click();
			await page.getByRole('menuitem', { name: '削除' }).click();
			const d = await dialogOpen(page, 'confirm-dialog');
			check((await textOf(d.locator('.message'))) === 'イラストを削除してもよろしいですか？', 'the confirmation message');
			await d.getByRole('button', { name: '操作を確定' }).click();
			await dialogClosed(page, 'confirm-dialog');
			await until(async () => (await card.count()) === 0, 'the card to disappear');
		}
	],
	[
		'25 illustrations make 3 pages, and page 3 holds the last 5',
		async (page) => {
			const pngs = readdirSync(join(testdataDir, 'png'))
				.filter((name) => /^i?basn.*\.png$/.test(name))
				.sort()
				.slice(0, 25);
			check(pngs.length === 25, `only ${pngs.length} test images`);
			for (const name of pngs) {
				const base64 = `data:image/png;base64,${readFileSync(join(testdataDir, 'png', name)).toString('base64')}`;
				const reply = await fetch(`${baseURL}/api/illusts/register`, {
					method: 'POST',
					body: JSON.stringify({ base64, originalURL: '', tags: [] })
				});
				check(reply.ok, `registering ${name} through the API: ${reply.status} ${await reply.text()}`);
			}
			await page.goto(`${baseURL}/`);
			const cards = page.getByTestId('illust-card');
			await until(async () => (await cards.count()) === 10, 'ten cards on page 1');
			const pager = page.locator('.pagination');
			await until(
				async () => (await pager.getByRole('button', { name: /^Page \d+$/ }).allInnerTexts()).join(' ') === '1 2 3',
				'the page buttons 1 2 3'
			);
			check(await pager.getByRole('button', { name: 'Previous' }).isDisabled(), 'Previous is enabled on page 1');
			await shot(page, '14-gallery-page-1');
			await pager.getByRole('button', { name: 'Page 3' }).click();
			await until(() => page.url() === `${baseURL}/?page=3`, `the page-3 address (is ${page.url()})`);
			await until(async () => (await cards.count()) === 5, 'five cards on page 3');
			check(await pager.getByRole('button', { name: 'Next' }).isDisabled(), 'Next is enabled on the last page');
			await pager.getByRole('button', { name: 'Previous' }).click();
			await until(() => page.url() === `${baseURL}/?page=2`, 'the page-2 address');
			await until(async () => (await cards.count()) === 10, 'ten cards on page 2');
		}
	],
	[
		'on a 1366×700 window the registration dialog keeps its send button in view and scrolls while the page stays still',
		async (page) => {
			await page.setViewportSize({ width: 1366, height: 700 });
			await page.goto(`${baseURL}/?page=1`);
			await until(async () => (await page.getByTestId('illust-card').count()) === 10, 'ten cards');
			// A picture of an ordinary size: its preview takes the full preview height. The test
			// images are all small, so the browser draws one.
			const picture = await page.evaluate(() => {
				const canvas = Object.assign(document.createElement('canvas'), { width: 800, height: 600 });
				const context = canvas.getContext('2d');
				context.fillStyle = '#3a6ea5';
				context.fillRect(0, 0, 800, 600);
				context.fillStyle = '#f5c542';
				context.fillRect(200, 150, 400, 300);
				return canvas.toDataURL('image/png').split(',')[1];
			});
			// This flat picture's signature lies 4 bits from the grey bars of the PNG suite stored
			// before: the notice of similar pictures would open over the page after the
			// registration. It is not what this step looks at, so the read after it finds none.
			await page.route('**/api/similar/picture', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }));
			await page.getByRole('button', { name: 'イラストを登録' }).click();
			const d = await dialogOpen(page, 'illust-registration-dialog');
			await d.locator('input[type=file][multiple]').setInputFiles({ name: 'picture.png', mimeType: 'image/png', buffer: Buffer.from(picture, 'base64') });
			await until(async () => imageLoaded(d.locator('img.preview')), 'the preview image');
			await d.getByRole('button', { name: '次へ' }).click();
			await d.getByRole('textbox', { name: 'タグを検索', exact: true }).fill('テスト');
			await d.locator('.results').getByRole('button', { name: 'テストキャラ' }).click();
			const form = d.locator('form');
			const send = d.getByRole('button', { name: '送信する' });
			const box = await form.boundingBox();
			const sendVisible = async () => {
				const b = await send.boundingBox();
				return b.y >= box.y && b.y + b.height <= box.y + box.height && b.y + b.height <= 700;
			};
			const formScroll = () => form.evaluate((el) => ({ top: el.scrollTop, room: el.scrollHeight - el.clientHeight }));
			check((await formScroll()).room > 0, 'the form fits the window: the test shows nothing');
			// The row of buttons stays at the foot of the form, in view before any scrolling.
			check(await sendVisible(), 'the send button is below the dialog edge');
			const scrollOf = () => page.evaluate(() => window.scrollY);
			// Over the form, the wheel scrolls the form.
			await page.mouse.move(box.x + box.width / 2, box.y + 80);
			for (let i = 0; i < 6; i++) await page.mouse.wheel(0, 200);
			await until(async () => (await formScroll()).top > 0, 'the form to scroll');
			check(await sendVisible(), 'the send button left the view while the form scrolled');
			check((await scrollOf()) === 0, 'the page behind the dialog scrolled');
			// Over the overlay around the form, the wheel moves nothing.
			await page.mouse.move(10, 350);
			for (let i = 0; i < 3; i++) await page.mouse.wheel(0, 300);
			await sleep(300);
			check((await scrollOf()) === 0, 'the page behind the dialog scrolled under the overlay');
			await shot(page, '15-registration-dialog-scrolled');
			// The button, scrolled into view, works.
			await send.click();
			await dialogClosed(page, 'illust-registration-dialog');
			// Closed, the page scrolls again.
			await page.mouse.wheel(0, 300);
			await until(async () => (await scrollOf()) > 0, 'the page to scroll after the dialog closed');
			await page.unroute('**/api/similar/picture');
			await page.setViewportSize({ width: 1280, height: 900 });
		}
	],
	[
		'the backup page makes a verified backup, marks it for restore, and exports the archive',
		async (page) => {
			await page.getByRole('link', { name: 'バックアップ' }).click();
			await until(async () => (await textOf(page.locator('h1'))) === 'バックアップ', 'the backup heading');
			await until(async () => (await page.title()) === 'バックアップ / Vistrelle', 'the window title');
			await page.reload();
			await until(async () => (await textOf(page.locator('h1'))) === 'バックアップ', 'the heading after a reload');
			await page.getByRole('button', { name: '今すぐバックアップ' }).click();
			const rows = page.getByTestId('backup-row');
			await until(async () => (await rows.count()) === 1, 'the new backup row');
			check((await textOf(rows.first().locator('td').nth(1))) === '手動', 'the backup is listed as manual');
			check((await textOf(rows.first().locator('td').nth(2))) === '26', 'the backup holds the 26 illustrations');
			await until(async () => (await textOf(page.getByTestId('backup-message'))).startsWith('バックアップ「'), 'the success line');
			await shot(page, '16-backups');

			await rows.first().getByRole('button', { name: '復元' }).click();
			const d = await dialogOpen(page, 'confirm-dialog');
			await d.getByRole('button', { name: '復元を予約' }).click();
			await dialogClosed(page, 'confirm-dialog');
			await until(async () => (await page.getByTestId('pending-restore').count()) === 1, 'the restart notice');
			await page.getByRole('button', { name: '復元を取り消す' }).click();
			await until(async () => (await page.getByTestId('pending-restore').count()) === 0, 'the notice to go');

			await page.getByRole('button', { name: 'フォルダーにエクスポート' }).click();
			const lines = page.getByTestId('transfer-message');
			await until(async () => (await lines.count()) === 2, 'the export lines');
			check((await textOf(lines.first())).startsWith('エクスポートしました: /'), 'the export names its folder');
			check((await textOf(lines.nth(1))).includes('イラスト 26'), 'the export holds the 26 illustrations');
		}
	],
	[
		'the backup page backs up to another folder and checks every stored file',
		async (page) => {
			const drive = mkdtempSync(join(tmpdir(), 'vistrelle-drive-'));
			try {
				await page.getByLabel('バックアップ先のフォルダー').fill(drive);
				// Not daily: a new daily destination is due at once, and the job's backup there would race
				// the one this step makes.
				await page.getByLabel('毎日バックアップする').uncheck();
				await page.getByTestId('destination').getByRole('button', { name: '保存' }).click();
				await until(async () => (await textOf(page.getByTestId('destination-message'))) === 'バックアップ先を保存しました。', 'the saved line');
				await page.getByRole('button', { name: 'バックアップ先に今すぐバックアップ' }).click();
				const rows = page.getByTestId('destination-row');
				await until(async () => (await rows.count()) === 1, 'the backup on the other drive');
				check((await textOf(rows.first().locator('td').nth(2))) === '26', 'the backup on the other drive holds the 26 illustrations');
				check(readdirSync(join(drive, 'vistrelle-backups')).length === 1, 'no backup folder on the other drive');

				await page.getByRole('button', { name: '今すぐ点検' }).click();
				await until(async () => (await textOf(page.getByTestId('scrub-summary'))).includes('問題はありませんでした'), 'the scrub summary');
				await shot(page, '16b-backup-destination-and-scrub');
				await page.getByLabel('バックアップ先のフォルダー').fill('');
				await page.getByTestId('destination').getByRole('button', { name: '保存' }).click();
				await until(async () => (await textOf(page.getByTestId('destination-message'))) === 'バックアップ先の設定を解除しました。', 'the forgotten line');
			} finally {
				rmSync(drive, { recursive: true, force: true });
			}
		}
	],
	[
		'cards load their thumbnails lazily, the narrow ones their originals',
		async (page) => {
			for (const seed of [1, 2]) {
				const base64 = `data:image/png;base64,${makePng(1290, 430, seed).toString('base64')}`;
				const reply = await fetch(`${baseURL}/api/illusts/register`, {
					method: 'POST',
					body: JSON.stringify({ base64, originalURL: `https://example.com/large/${seed}`, tags: [] })
				});
				check(reply.ok, `registering a large image: ${reply.status} ${await reply.text()}`);
			}
			await page.goto(`${baseURL}/?page=1`);
			const cards = page.getByTestId('illust-card');
			await until(async () => (await cards.count()) === 10, 'ten cards on page 1');
			const newest = cards.first().locator('img');
			await until(async () => imageLoaded(newest), 'the newest card image');
			check((await newest.getAttribute('loading')) === 'lazy', 'the card image is not lazy');
			check((await newest.getAttribute('decoding')) === 'async', 'the card image is not decoded asynchronously');
			const srcset = await newest.getAttribute('srcset');
			check(/_320\.webp 320w, .*_640\.webp 640w, .*_1280\.webp 1280w, \/media\/illusts\/.*\.webp 1290w$/.test(srcset), `srcset ${srcset}`);
			// The column is 640 px wide at a ratio of 1: the 640 px thumbnail fills it.
			const current = await newest.evaluate((img) => img.currentSrc);
			check(current.endsWith('_640.webp'), `the column card shows ${current}`);
			// Behind the two large ones: the 800 px picture from the registration dialog, then the
			// 32 px test images.
			const narrow = cards.nth(3).locator('img');
			await narrow.scrollIntoViewIfNeeded();
			await until(async () => imageLoaded(narrow), 'a narrow card image');
			check((await narrow.getAttribute('srcset')) === null, 'a 32 px original has thumbnails');
			check((await narrow.getAttribute('src')).startsWith('/media/illusts/'), 'a narrow card does not show its original');
			await page.evaluate(() => window.scrollTo(0, 0));
		}
	],
	[
		'the first screen asks for its list before the scripts have loaded, once, and leaves the menu code out',
		async (page) => {
			const asked = [];
			const record = (request) => asked.push(request.url().slice(baseURL.length));
			page.on('request', record);
			await page.goto(`${baseURL}/?page=1`);
			const cards = page.getByTestId('illust-card');
			await until(async () => (await cards.count()) === 10, 'ten cards on page 1');
			await until(async () => imageLoaded(cards.first().locator('img')), 'the first card image');
			page.off('request', record);
			const times = (prefix) => asked.filter((url) => url.startsWith(prefix)).length;
			check(times('/api/illusts/latest/') === 1 && times('/api/illusts/count') === 1, `requests ${asked.join(' ')}`);
			const scripts = () =>
				page.evaluate(() => performance.getEntriesByType('resource').filter((entry) => entry.name.endsWith('.js')).map((entry) => entry.name));
			const index = await (await fetch(`${baseURL}/`)).text();
			const firstScreen = [...new Set([...index.matchAll(/"(\/_app\/[^"]+\.js)"/g)].map((match) => `${baseURL}${match[1]}`))];
			check(firstScreen.length > 0, 'no scripts named in index.html');
			// Which finishes first, the list or the scripts, depends on the machine's speed; what the
			// page guarantees is that the document itself starts the list request.
			check(index.includes('/api/illusts/latest/'), 'index.html does not start the list request');
			// The menu's code (its class names mark it) is in none of the scripts index.html names:
			// it comes when the browser is idle or a menu is first used, and the menu then works.
			const isMenuCode = async (url) => (await (await fetch(url)).text()).includes('menu-content');
			for (const url of firstScreen) check(!(await isMenuCode(url)), `the menu code is in ${url}, loaded with the first screen`);
			await cards.first().getByRole('button', { name: 'イラストの操作' }).click();
			await until(async () => (await page.getByRole('menuitem', { name: '削除' }).count()) === 1, 'the open menu');
			const later = (await scripts()).filter((url) => !firstScreen.includes(url));
			let menuCodeLoaded = false;
			for (const url of later) menuCodeLoaded ||= await isMenuCode(url);
			check(menuCodeLoaded, `no script loaded later holds the menu (${later.join(', ')})`);
			await page.keyboard.press('Escape');
			await until(async () => (await page.getByRole('menuitem').count()) === 0, 'the menu to close');
			await page.mouse.move(0, 0);
		}
	],
	[
		'the grid view fills the width with square cells and is remembered',
		async (page) => {
			await page.getByRole('button', { name: 'グリッド' }).click();
			const list = page.getByTestId('illust-list');
			await until(async () => (await list.getAttribute('class')).includes('grid'), 'the grid class');
			const boxes = await page.locator('[data-testid=illust-card] .picture').evaluateAll((els) =>
				els.map((el) => el.getBoundingClientRect()).map((r) => ({ top: Math.round(r.top), width: r.width, height: r.height }))
			);
			const firstRow = boxes.filter((box) => box.top === boxes[0].top).length;
			check(firstRow >= 5, `${firstRow} cells in the first row`);
			check(boxes.every((box) => Math.abs(box.width - box.height) < 2 && box.width >= 180 && box.width <= 260), `cells ${JSON.stringify(boxes[0])}`);
			// A cell asks for about 220 px; Chromium may keep showing a larger thumbnail it already has.
			const cell = page.getByTestId('illust-card').first().locator('img');
			check((await cell.getAttribute('sizes')) === '(min-width: 768px) 220px, 45vw', 'the grid sizes');
			const current = await cell.evaluate((img) => img.currentSrc);
			check(/_(320|640)\.webp$/.test(current), `the grid cell shows ${current}`);
			await shot(page, '17-gallery-grid');
			await page.reload();
			await until(async () => (await list.getAttribute('class')).includes('grid'), 'the grid after a reload');
			check((await page.getByRole('button', { name: 'グリッド' }).getAttribute('aria-pressed')) === 'true', 'the toggle state');
			await page.getByRole('button', { name: '一列' }).click();
			await until(async () => !(await list.getAttribute('class')).includes('grid'), 'the column view again');
		}
	],
	['at 1920 px the grid fills the screen and shows the total; a page number can be typed', gridFillsTheScreen],
	[
		'the viewer opens a card, steps with the arrow keys and closes with Escape and Back',
		async (page) => {
			const cards = page.getByTestId('illust-card');
			const ids = await cards.evaluateAll((els) => els.map((el) => el.dataset.illustId));
			const viewer = page.getByTestId('illust-viewer');
			await cards.first().getByRole('button', { name: '拡大して見る' }).click();
			await until(async () => (await viewer.getAttribute('data-illust-id')) === ids[0], 'the viewer on the first card');
			check(page.url().includes(`view=${ids[0]}`), `the address ${page.url()}`);
			await until(async () => imageLoaded(viewer.getByTestId('viewer-stage').locator('img')), 'the original in the viewer');
			check((await viewer.getByTestId('viewer-stage').locator('img').getAttribute('src')).startsWith('/media/illusts/'), 'the viewer shows no original');
			check((await viewer.innerText()).includes('元の投稿を見る'), 'the viewer lacks the source link');
			await shot(page, '18-viewer');
			await page.keyboard.press('ArrowRight');
			await until(async () => (await viewer.getAttribute('data-illust-id')) === ids[1], 'the second illustration');
			await page.keyboard.press('ArrowLeft');
			await until(async () => (await viewer.getAttribute('data-illust-id')) === ids[0], 'the first again');
			await page.keyboard.press('z');
			await until(async () => (await viewer.locator('.stage').getAttribute('class')).includes('actual'), 'the 100 % view');
			await page.keyboard.press('Escape');
			await until(async () => (await viewer.count()) === 0, 'the viewer to close on Escape');
			check(!page.url().includes('view='), `the address still names the viewer: ${page.url()}`);

			await cards.nth(1).getByRole('button', { name: '拡大して見る' }).click();
			await until(async () => (await viewer.count()) === 1, 'the viewer again');
			await page.goBack();
			await until(async () => (await viewer.count()) === 0, 'Back to close the viewer');
			check(page.url() === `${baseURL}/?page=1`, `the address after Back: ${page.url()}`);

			// Past the last card of the page: the first of the next page.
			await cards.nth(9).getByRole('button', { name: '拡大して見る' }).click();
			await until(async () => (await viewer.getAttribute('data-illust-id')) === ids[9], 'the last card of page 1');
			await page.keyboard.press('ArrowRight');
			await until(() => page.url().includes('page=2'), 'page 2 after the last card');
			await until(async () => {
				const first = await cards.first().getAttribute('data-illust-id');
				return (await viewer.getAttribute('data-illust-id')) === first && !ids.includes(first);
			}, 'the first illustration of page 2');
			await page.keyboard.press('Escape');
			await until(async () => (await viewer.count()) === 0, 'the viewer to close on page 2');
		}
	],
	[
		'on the gallery the arrow keys and PageUp/PageDown turn the page',
		async (page) => {
			await until(() => page.url() === `${baseURL}/?page=2`, `page 2 (is ${page.url()})`);
			await page.keyboard.press('ArrowLeft');
			await until(() => page.url() === `${baseURL}/?page=1`, 'page 1 after ←');
			await page.keyboard.press('ArrowLeft');
			await sleep(300);
			check(page.url() === `${baseURL}/?page=1`, 'stepped before the first page');
			await page.keyboard.press('PageDown');
			await until(() => page.url() === `${baseURL}/?page=2`, 'page 2 after PageDown');
			await page.keyboard.press('PageUp');
			await until(() => page.url() === `${baseURL}/?page=1`, 'page 1 after PageUp');
		}
	],
	['a link to a picture opens it on the page it is on now, with its place in the list and at most twice its size', viewerLinksLast],
	[
		'searching: tags picked in the bar and on cards, exclusions struck through, the address round trip',
		async (page) => {
			// Three tagged illustrations made through the API: 作品A > キャラB, and 作者C.
			const tagIDs = {};
			for (const [officialName, tagType, parent] of [
				['作品A', 'work', undefined],
				['キャラB', 'character', '作品A'],
				['作者C', 'author', undefined]
			]) {
				const body = { tagType, officialName, aliases: [], parentTagID: parent ? tagIDs[parent] : '' };
				const made = await fetch(`${baseURL}/api/tags/register`, { method: 'POST', body: JSON.stringify(body) });
				check(made.ok, `registering ${officialName}: ${made.status}`);
				const found = await (await fetch(`${baseURL}/api/tags/search/?query=${encodeURIComponent(officialName)}`)).json();
				tagIDs[officialName] = found.find((t) => t.officialName === officialName).tagID;
			}
			for (const [name, tags, originalURL] of [
				['ftp0n0g08.png', ['キャラB', '作者C'], 'https://a.example/x_1'],
				['ftp0n2c08.png', ['作品A'], 'https://a.example/x-2'],
				['ftp0n3p08.png', ['作者C'], 'https://b.example/x3']
			]) {
				const base64 = `data:image/png;base64,${readFileSync(join(testdataDir, 'png', name)).toString('base64')}`;
				const body = { base64, originalURL, tags: tags.map((t) => tagIDs[t]) };
				const reply = await fetch(`${baseURL}/api/illusts/register`, { method: 'POST', body: JSON.stringify(body) });
				check(reply.ok, `registering ${name}: ${reply.status} ${await reply.text()}`);
			}
			const [A, B, C] = ['作品A', 'キャラB', '作者C'].map((n) => tagIDs[n]);
			const cards = page.getByTestId('illust-card');
			const bar = page.getByRole('search', { name: 'イラストを検索' });
			const chips = bar.getByTestId('search-chips');
			const atAddress = (query, cardCount) =>
				until(
					async () => page.url() === `${baseURL}/?${query}` && (await cards.count()) === cardCount,
					`the address ?${query} with ${cardCount} cards (is ${page.url()})`
				);

			await page.goto(`${baseURL}/?page=1`);
			await bar.getByRole('textbox', { name: '検索するタグ' }).fill('作者');
			await bar.locator('.results').getByRole('button', { name: '作者C' }).click();
			await atAddress(`tag=${C}&page=1`, 2);
			await until(async () => (await textOf(page.locator('h1'))) === '検索結果', 'the search heading');
			check((await textOf(chips)) === '作者C', 'the bar shows the required tag');

			// A card's chip adds its tag to the search shown.
			await cards.getByRole('link', { name: 'キャラB' }).click();
			await atAddress(`tag=${C}&tag=${B}&page=1`, 1);
			await page.reload();
			await atAddress(`tag=${C}&tag=${B}&page=1`, 1);
			await until(async () => (await textOf(chips)).replace(/\s+/g, ' ') === '作者C キャラB', 'both chips after a reload');

			// Shift+click excludes it instead; the excluded chip is struck through by a line in the tag's colour.
			await chips.getByRole('button', { name: 'キャラBを外す' }).click();
			await atAddress(`tag=${C}&page=1`, 2);
			await cards.getByRole('link', { name: 'キャラB' }).click({ modifiers: ['Shift'] });
			await atAddress(`tag=${C}&not=${B}&page=1`, 1);
			const struck = await chips.locator('.excluded').evaluate((el) => {
				const style = getComputedStyle(el.querySelector('.text'));
				return { line: style.textDecorationLine, lineColor: style.textDecorationColor, color: style.color };
			});
			check(struck.line.includes('line-through'), `the excluded chip is not struck through: ${JSON.stringify(struck)}`);
			check(struck.lineColor === 'rgb(23, 201, 100)', `the excluded chip's line is not in the character colour: ${struck.lineColor}`);
			// Its text stays the light text of every chip, readable whatever the type's colour.
			check(struck.color === 'rgb(236, 237, 238)', `the excluded chip's text is ${struck.color}`);
			await shot(page, '20-search-excluded');
			await page.goBack();
			await atAddress(`tag=${C}&page=1`, 2);
			await page.goForward();
			await atAddress(`tag=${C}&not=${B}&page=1`, 1);

			// Descendants: the work alone has one illustration; with its character, two.
			await page.goto(`${baseURL}/?tag=${A}&page=1`);
			await atAddress(`tag=${A}&page=1`, 1);
			await bar.getByRole('switch', { name: '子タグを含む' }).check();
			await atAddress(`tag=${A}&sub=1&page=1`, 2);
			// ... and excluding the work with its descendants leaves only 作者C's own illustration.
			await page.goto(`${baseURL}/?tag=${C}&not=${A}&sub=1&page=1`);
			await atAddress(`tag=${C}&not=${A}&sub=1&page=1`, 1);
			check(await bar.getByRole('switch', { name: '子タグを含む' }).isChecked(), 'the switch follows the address');

			// Source text, "_" matched as itself.
			await page.getByRole('button', { name: '検索をクリア' }).click();
			await until(() => page.url() === `${baseURL}/?page=1`, 'the cleared address');
			const source = bar.getByRole('textbox', { name: '元URL' });
			await source.fill('x_1');
			await source.press('Enter');
			await atAddress('source=x_1&page=1', 1);

			// Untagged: the illustrations registered without tags, ten to a page.
			await page.goto(`${baseURL}/?page=1`);
			await bar.getByRole('checkbox', { name: 'タグなし' }).check();
			// The address changes before the new list arrives, and the latest page also has ten
			// cards: wait for the cards to be the untagged ones.
			await atAddress('untagged=1&page=1', 10);
			await until(async () => (await cards.locator('.chips').count()) === 0, 'an untagged search listing only untagged cards');

			// The tag's own address still works, and the bar starts from its tag.
			await page.goto(`${baseURL}/?tagID=${C}&page=1`);
			await atAddress(`tagID=${C}&page=1`, 2);
			await until(async () => (await textOf(page.locator('h1'))) === '「作者C」の検索結果', 'the tag heading');
			check((await textOf(chips)) === '作者C', 'the bar starts from the tag of the address');
		}
	],
	[
		'tag suggestions show counts, prefix matches first; the tag table filters, sorts by count and leads to a child',
		async (page) => {
			await page.goto(`${baseURL}/?page=1`);
			const bar = page.getByRole('search', { name: 'イラストを検索' });
			const results = bar.locator('.results button');
			await bar.getByRole('textbox', { name: '検索するタグ' }).fill('キャラ');
			await until(async () => (await results.count()) === 2, 'two suggestions');
			const suggested = (await results.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
			check(suggested[0] === 'キャラB 1', `the prefix match with its count comes first: ${JSON.stringify(suggested)}`);
			check(suggested[1].startsWith('テストキャラ '), `then the other match: ${JSON.stringify(suggested)}`);

			await page.getByRole('link', { name: 'タグを管理' }).click();
			const rows = page.getByTestId('tag-row');
			await until(async () => (await rows.count()) === 4, 'four tag rows');
			await page.getByRole('textbox', { name: 'タグを絞り込む' }).fill('作品');
			await until(async () => (await rows.count()) === 1, 'the filtered row');
			const work = rows.first();
			check((await textOf(work.locator('td.name'))) === '作品A', 'the filter keeps the work');
			check((await textOf(work.locator('td.children'))).replace(/\s+/g, ' ') === '1個 キャラB', 'the child is named');
			await work.getByRole('button', { name: 'キャラB' }).click();
			await until(async () => (await rows.count()) === 4, 'the filter cleared');
			const marked = page.locator('tr.marked');
			await until(async () => (await marked.count()) === 1 && (await textOf(marked.locator('td.name'))) === 'キャラB', 'the child row marked');
			check(await marked.evaluate((el) => el === document.activeElement), 'the child row has the focus');

			await page.getByRole('combobox', { name: '並び順' }).selectOption('count');
			await until(async () => (await textOf(rows.first().locator('td.name'))) === '作者C', 'the tag with most illustrations first');
			const counted = (await rows.locator('td.count').allInnerTexts()).map(Number);
			check(counted.every((n, i) => i === 0 || counted[i - 1] >= n), `counts in order: ${counted}`);
			await shot(page, '21-tag-table-by-count');
		}
	],
	['a search that finds nothing and a page past the last say so and lead back', emptySearchAndPastTheEnd],
	['the search bar picks suggestions with the keys, clears its exclusion tick and searches inside a book', searchBarKeysAndBook],
	['every dialog closes with its own close button', dialogCloseButton],
	['a tag made from the import dialog\'s tag search is chosen in the batch, nothing typed lost', tagMadeFromImportDialog],
	[
		'a batch of chosen files, with a duplicate, a broken picture and a text file, ends with the right summary and gallery',
		async (page) => {
			await page.goto(`${baseURL}/?page=1`);
			await until(async () => (await page.getByTestId('illust-card').count()) === 10, 'ten cards');
			state.totalBefore = Number(await (await fetch(`${baseURL}/api/illusts/count`)).text());
			const fresh = ['ftbbn0g01.png', 'ftbbn0g02.png', 'ftbbn0g04.png'];
			const cores = (await (await fetch(`${baseURL}/api/status/`)).json()).cores;
			check(Number.isInteger(cores) && cores >= 1, `the status names no core count: ${cores}`);

			// Registrations under way at once, as the server sees them.
			let inFlight = 0;
			let mostInFlight = 0;
			let galleryReads = 0;
			const isRegister = (request) => request.url().endsWith('/api/illusts/register');
			const onRequest = (request) => {
				if (isRegister(request)) mostInFlight = Math.max(mostInFlight, ++inFlight);
				if (request.url().includes('/api/illusts/latest/')) galleryReads += 1;
			};
			const onEnd = (request) => {
				if (isRegister(request)) inFlight -= 1;
			};
			page.on('request', onRequest);
			page.on('requestfinished', onEnd);
			page.on('requestfailed', onEnd);

			await page.getByRole('button', { name: 'イラストを登録' }).click();
			const d = await dialogOpen(page, 'illust-registration-dialog');
			const png = (name) => ({ name, mimeType: 'image/png', buffer: readFileSync(join(testdataDir, 'png', name)) });
			await d.locator('input[type=file][multiple]').setInputFiles([
				...fresh.map(png),
				png('basn0g01.png'), // registered by an earlier step
				{ name: 'broken.png', mimeType: 'image/png', buffer: Buffer.from('not a picture at all') },
				{ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('a text file') },
				{ name: 'anim.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') }
			]);
			const rows = d.getByTestId('import-row');
			await until(async () => (await rows.count()) === 5, 'five rows in the import list');
			// The files left out are named, the GIF as well as the text file.
			const note = await textOf(d.getByTestId('import-skipped'));
			check(note.includes('2 件') && note.includes('notes.txt') && note.includes('anim.gif'), `the note on skipped files reads ${note}`);
			check((await rows.allInnerTexts()).every((text) => text.includes('待機中')), 'the rows do not all wait');
			// Previews are drawn small from the files; a file that is no picture leaves its square empty.
			const drawnPixels = (name) =>
				rows.filter({ hasText: name }).getByTestId('import-preview').evaluate((canvas) => {
					const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
					return { side: canvas.width, opaque: data.filter((_, i) => i % 4 === 3 && data[i] > 0).length };
				});
			await until(async () => (await drawnPixels(fresh[0])).opaque > 0, 'the preview of a picture is drawn');
			const drawn = await drawnPixels(fresh[0]);
			check(drawn.side <= 40 * 3, `the preview is kept at ${drawn.side} px`);
			check((await drawnPixels('broken.png')).opaque === 0, 'the damaged file has a preview');
			await d.getByRole('textbox', { name: 'タグを検索', exact: true }).fill('キャラ');
			await d.locator('.results').getByRole('button', { name: 'テストキャラ' }).click();
			// The first picture gets an address of its own.
			const first = rows.filter({ hasText: fresh[0] });
			await first.getByRole('button', { name: '個別に設定' }).click();
			await first.getByRole('textbox', { name: 'この画像の元URL' }).fill('https://example.com/own');
			await shot(page, '30-import-list');
			await d.getByRole('button', { name: '登録を開始' }).click();

			const summary = d.getByTestId('import-summary');
			await until(async () => (await summary.count()) === 1, 'the closing summary', 60_000);
			// ftbbn0g01.png is basn0g01.png, stored by an earlier step, on a transparent ground: it
			// is registered and said to resemble a stored picture.
			check(
				(await textOf(summary)) === '登録 3 件（うち似た画像あり 1 件）、既に登録済み 1 件、拒否 1 件、失敗 0 件',
				`the summary reads ${await textOf(summary)}`
			);
			const stateOf = async (name) => textOf(rows.filter({ hasText: name }).locator('.state'));
			check((await stateOf('basn0g01.png')) === '既に登録済み', 'the duplicate row');
			check((await stateOf('broken.png')).startsWith('拒否：画像の処理に失敗しました。'), `the broken row reads ${await stateOf('broken.png')}`);
			for (const name of fresh) {
				const expected = name === 'ftbbn0g01.png' ? '登録済み（似た画像あり）' : '登録済み';
				check((await stateOf(name)) === expected, `the row of ${name} reads ${await stateOf(name)}`);
			}
			// The row shows what it resembles, side by side, with the same choices as after one picture.
			await rows.filter({ hasText: 'ftbbn0g01.png' }).getByRole('button', { name: '確認' }).click();
			const notice = await dialogOpen(page, 'similar-notice');
			check((await notice.getByTestId('similar-card').count()) >= 2, 'the row\'s picture is shown without what it resembles');
			await notice.getByRole('button', { name: '両方残す' }).click();
			await dialogClosed(page, 'similar-notice');
			check(mostInFlight >= 1 && mostInFlight <= cores, `${mostInFlight} registrations at once on ${cores} cores`);
			await shot(page, '31-import-summary');

			await page.keyboard.press('Escape');
			await dialogClosed(page, 'illust-registration-dialog');
			const cards = page.getByTestId('illust-card');
			await until(async () => (await cards.first().locator('.chips').innerText()).includes('テストキャラ'), 'the new cards at the top');
			check(galleryReads >= 1, 'the gallery was not refreshed after the import');
			const newest = await (await fetch(`${baseURL}/api/illusts/latest/?page=1`)).json();
			check(newest.slice(0, 3).every((illust) => illust.tags?.[0]?.officialName === 'テストキャラ'), 'the batch tag is missing');
			const sources = newest.slice(0, 3).map((illust) => illust.originalURL).sort();
			check(JSON.stringify(sources) === '["","","https://example.com/own"]', `the sources are ${JSON.stringify(sources)}`);
			const total = Number(await (await fetch(`${baseURL}/api/illusts/count`)).text());
			check(total === state.totalBefore + 3, `the archive holds ${total}`);
			page.off('request', onRequest);
			page.off('requestfinished', onEnd);
			page.off('requestfailed', onEnd);
		}
	],
	[
		'a folder dropped on the page brings in its pictures, sub-folders included, and skips the rest',
		async (page) => {
			const folder = mkdtempSync(join(tmpdir(), 'vistrelle-drop-'));
			const put = (path, from) => {
				mkdirSync(dirname(join(folder, path)), { recursive: true });
				copyFileSync(join(testdataDir, 'png', from), join(folder, path));
			};
			put('art/ftbbn2c16.png', 'ftbbn2c16.png');
			put('art/sub/ftbbn3p08.png', 'ftbbn3p08.png');
			put('art/sub/deeper/ftbgn2c16.png', 'ftbgn2c16.png');
			writeFileSync(join(folder, 'art/sub/readme.txt'), 'not a picture');
			try {
				await page.goto(`${baseURL}/?page=1`);
				await until(async () => (await page.getByTestId('illust-card').count()) === 10, 'ten cards');
				// The browser's own drag of a file-system path, as from a file manager.
				const cdp = await page.context().newCDPSession(page);
				const data = { items: [], files: [join(folder, 'art')], dragOperationsMask: 1 };
				await cdp.send('Input.dispatchDragEvent', { type: 'dragEnter', x: 400, y: 300, data });
				await cdp.send('Input.dispatchDragEvent', { type: 'dragOver', x: 400, y: 300, data });
				await until(async () => (await page.getByTestId('drop-target').count()) === 1, 'the drop target to show');
				await shot(page, '32-drop-target');
				await cdp.send('Input.dispatchDragEvent', { type: 'drop', x: 400, y: 300, data });
				const d = await dialogOpen(page, 'illust-registration-dialog');
				check((await page.getByTestId('drop-target').count()) === 0, 'the drop target stays after the drop');
				const rows = d.getByTestId('import-row');
				await until(async () => (await rows.count()) === 3, 'three rows from the folder');
				const names = await rows.locator('.name').allInnerTexts();
				check(names.join(' ') === 'art/ftbbn2c16.png art/sub/deeper/ftbgn2c16.png art/sub/ftbbn3p08.png', `the rows are ${names.join(' ')}`);
				check((await textOf(d.getByTestId('import-skipped'))).includes('1 件'), 'the text file is not counted');
				await d.getByRole('button', { name: '登録を開始' }).click();
				const summary = d.getByTestId('import-summary');
				await until(async () => (await summary.count()) === 1, 'the closing summary', 60_000);
				// The three are PNG-suite pictures stored before in other codings (basn2c16, basn3p08).
				check(
					(await textOf(summary)) === '登録 3 件（うち似た画像あり 3 件）、既に登録済み 0 件、拒否 0 件、失敗 0 件',
					`the summary reads ${await textOf(summary)}`
				);
				// Reset empties the list and brings back the steps of a single picture.
				await d.getByRole('button', { name: 'リセット' }).click();
				await until(async () => (await textOf(d.locator('.progress .label'))) === '1. ファイルを選択', 'the single-picture steps');
				await page.keyboard.press('Escape');
				await dialogClosed(page, 'illust-registration-dialog');
				const total = Number(await (await fetch(`${baseURL}/api/illusts/count`)).text());
				check(total === state.totalBefore + 6, `the archive holds ${total}`);
			} finally {
				rmSync(folder, { recursive: true, force: true });
			}
		}
	],
	[
		'a pasted picture takes the single-picture steps, and the last tags are offered again',
		async (page) => {
			const bytes = readFileSync(join(testdataDir, 'png', 'ftbgn3p08.png')).toString('base64');
			// The clipboard's picture as the browser hands it to the page on Ctrl+V.
			await page.evaluate((base64) => {
				const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
				const transfer = new DataTransfer();
				transfer.items.add(new File([data], 'image.png', { type: 'image/png' }));
				document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
			}, bytes);
			const d = await dialogOpen(page, 'illust-registration-dialog');
			await until(async () => (await textOf(d.locator('.progress .label'))) === '2. 元URLを入力', 'step 2 label');
			await until(async () => imageLoaded(d.locator('img.preview')), 'the preview of the pasted picture');
			check((await d.getByTestId('import-row').count()) === 0, 'a single picture went to the import list');
			await d.getByRole('button', { name: '次へ' }).click();
			await d.getByRole('button', { name: /^前回のタグを使う/ }).click();
			await until(async () => (await textOf(d.locator('.progress .label'))) === '4. イラストをアップロード', 'the kept tags to be chosen');
			check((await d.locator('.chips').innerText()).includes('テストキャラ'), 'the kept tag chip');
			check((await d.getByRole('button', { name: /^前回のタグを使う/ }).count()) === 0, 'the choice stays offered once taken');
			await d.getByRole('button', { name: '送信する' }).click();
			await dialogClosed(page, 'illust-registration-dialog');
			const newest = await (await fetch(`${baseURL}/api/illusts/latest/?page=1`)).json();
			check(newest[0].tags?.map((tag) => tag.officialName).join() === 'テストキャラ', 'the pasted picture lacks the kept tag');
			// The picture is the PNG suite's cube, stored before in other codings: the notice says
			// so, and both are kept.
			const notice = await dialogOpen(page, 'similar-notice');
			await notice.getByRole('button', { name: '両方残す' }).click();
			await dialogClosed(page, 'similar-notice');
		}
	],
	[
		'cancel mid-way stops the pictures not yet sent; those under way end',
		async (page) => {
			const cores = (await (await fetch(`${baseURL}/api/status/`)).json()).cores;
			// Two more pictures than the server encodes at once, none registered before, so some
			// are still waiting when the cancel comes, however many cores the machine has.
			const names = Array.from({ length: cores + 2 }, (_, i) => `cancel-${i}.png`);
			const before = Number(await (await fetch(`${baseURL}/api/illusts/count`)).text());
			// The registrations are held on their way until the cancel has been pressed.
			const held = [];
			let release;
			const released = new Promise((resolve) => (release = resolve));
			await page.route('**/api/illusts/register', async (route) => {
				held.push(route);
				await released;
				await route.continue();
			});
			try {
				await page.getByRole('button', { name: 'イラストを登録' }).click();
				const d = await dialogOpen(page, 'illust-registration-dialog');
				await d.locator('input[type=file][multiple]').setInputFiles(
					names.map((name, i) => ({ name, mimeType: 'image/png', buffer: makePng(64, 48, 9000 + i) }))
				);
				await d.getByRole('button', { name: '登録を開始' }).click();
				const sent = Math.min(cores, names.length);
				await until(() => held.length === sent, `${sent} registrations on their way`);
				await d.getByRole('button', { name: '取り消す' }).click();
				const rows = d.getByTestId('import-row');
				await until(async () => (await rows.filter({ hasText: '取り消し' }).count()) === names.length - sent, 'the waiting rows cancelled');
				release();
				const summary = d.getByTestId('import-summary');
				await until(async () => (await summary.count()) === 1, 'the closing summary', 60_000);
				// The generated pictures share their gradients, so some are said to resemble those
				// stored before them; how many depends on the order the server stored them in.
				const expected = new RegExp(
					`^登録 ${sent} 件(（うち似た画像あり \\d+ 件）)?、既に登録済み 0 件、拒否 0 件、失敗 0 件、取り消し ${names.length - sent} 件$`
				);
				check(expected.test(await textOf(summary)), `the summary reads ${await textOf(summary)}`);
				check(held.length === sent, `${held.length} registrations were sent`);
				await shot(page, '33-import-cancelled');
				const after = Number(await (await fetch(`${baseURL}/api/illusts/count`)).text());
				check(after === before + sent, `the archive holds ${after}, expected ${before + sent}`);
				await page.keyboard.press('Escape');
				await dialogClosed(page, 'illust-registration-dialog');
			} finally {
				release();
				await page.unroute('**/api/illusts/register');
			}
		}
	],
	['similar pictures: the notice after registering a resized copy, merging, the viewer\'s strip and the review page', similarPictures],
	['on a phone with touch: the folded menu, the tag cards and their delete confirmation, 44 px targets, no drift, the viewer\'s swipes', phoneLayout]
];

async function main() {
	mkdirSync(resultsDir, { recursive: true });
	let server;
	let browser;
	const pageProblems = [];
	let passed = 0;
	let failed = 0;
	let failure;
	try {
		server = await startServer();
		browser = await launchBrowser();
		const page = browser.context.pages()[0] ?? (await browser.context.newPage());
		page.setDefaultTimeout(10_000);
		page.on('pageerror', (error) => pageProblems.push(`page error: ${error.message}`));
		page.on('response', (response) => {
			if (response.status() >= 400) {
				pageProblems.push(`reply ${response.status()} to ${response.request().method()} ${response.url()}`);
			}
		});
		page.on('requestfailed', (request) => {
			pageProblems.push(`no reply to ${request.method()} ${request.url()}: ${request.failure()?.errorText}`);
		});
		page.on('console', (message) => {
			if (message.type() === 'error') pageProblems.push(`console: ${message.text()}`);
		});
		for (const [name, run] of steps) {
			const started = Date.now();
			try {
				await run(page);
				passed += 1;
				console.log(`ok   ${name} (${Date.now() - started} ms)`);
			} catch (error) {
				failed += 1;
				failure = { name, error };
				console.log(`FAIL ${name}\n     ${error.message}`);
				await page.screenshot({ path: join(resultsDir, 'failure.png'), fullPage: true }).catch(() => {});
				break;
			}
		}
		const skipped = steps.length - passed - failed;
		if (skipped > 0) console.log(`skipped ${skipped} later steps that depend on the failed one`);
	} catch (error) {
		failed += 1;
		failure = { name: 'setting up the server and the browser', error };
		console.log(`FAIL ${failure.name}\n     ${error.message}`);
	} finally {
		await browser?.close().catch(() => {});
		const exit = await server?.stop();
		if (exit && exit.code !== 0) {
			failed += 1;
			console.log(`FAIL the server stopped on SIGINT with ${JSON.stringify(exit)}`);
			failure ??= { name: 'stopping the server' };
		}
		if (failure) {
			if (pageProblems.length > 0) console.log(`browser messages:\n  ${pageProblems.join('\n  ')}`);
			if (server) console.log(`server output:\n${server.output().slice(-4000)}`);
		}
	}
	console.log(`e2e: ${passed} passed, ${failed} failed`);
	process.exit(failed > 0 ? 1 : 0);
}

main().catch((error) => {
	console.log(`FAIL ${error.stack ?? error}`);
	console.log('e2e: 0 passed, 1 failed');
	process.exit(1);
});
