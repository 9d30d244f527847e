// Many pictures at once: chosen, dropped as a folder, pasted, and cancelled mid-way.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { baseURL, makePng, testdataDir } from '../harness.js';
import { illustCount, newestIllusts, registerSearchArchive, registerTag, registerTestPictures, testPng } from '../seed.js';
import { check, dialogClosed, dialogOpen, imageLoaded, shot, textOf, until } from '../steps.js';

export const name = 'import';

export async function run({ page, step }) {
	// Among the 25 test pictures is basn0g01.png, which the batch brings again.
	await registerTestPictures();
	await registerTag('テストキャラ', 'character');
	await registerSearchArchive();

	// A tag that does not exist yet is made from the import dialog's tag search, on top of it, and
	// is chosen in the batch; nothing typed in the import dialog is lost, and Escape closes only the
	// dialog on top.
	await step("a tag made from the import dialog's tag search is chosen in the batch, nothing typed lost", async () => {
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
	});

	await step('a batch of chosen files, with a duplicate, a broken picture and a text file, ends with the right summary and gallery', async () => {
		await page.goto(`${baseURL}/?page=1`);
		await until(async () => (await page.getByTestId('illust-card').count()) === 10, 'ten cards');
		const before = await illustCount();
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
		const png = (name) => ({ name, mimeType: 'image/png', buffer: testPng(name) });
		await d.locator('input[type=file][multiple]').setInputFiles([
			...fresh.map(png),
			png('basn0g01.png'), // registered already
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
		// ftbbn0g01.png is basn0g01.png, stored by the seeding, on a transparent ground: it is
		// registered and said to resemble a stored picture.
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
		const newest = await newestIllusts();
		check(newest.slice(0, 3).every((illust) => illust.tags?.[0]?.officialName === 'テストキャラ'), 'the batch tag is missing');
		const sources = newest.slice(0, 3).map((illust) => illust.originalURL).sort();
		check(JSON.stringify(sources) === '["","","https://example.com/own"]', `the sources are ${JSON.stringify(sources)}`);
		const total = await illustCount();
		check(total === before + 3, `the archive holds ${total}`);
		page.off('request', onRequest);
		page.off('requestfinished', onEnd);
		page.off('requestfailed', onEnd);
	});

	await step('a folder dropped on the page brings in its pictures, sub-folders included, and skips the rest', async () => {
		const folder = mkdtempSync(join(tmpdir(), 'vistrelle-drop-'));
		const put = (path, from) => {
			mkdirSync(dirname(join(folder, path)), { recursive: true });
			copyFileSync(join(testdataDir, 'png', from), join(folder, path));
		};
		put('art/ftbbn2c16.png', 'ftbbn2c16.png');
		put('art/sub/ftbbn3p08.png', 'ftbbn3p08.png');
		put('art/sub/deeper/ftbgn2c16.png', 'ftbgn2c16.png');
		writeFileSync(join(folder, 'art/sub/readme.txt'), 'not a picture');
		const before = await illustCount();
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
			// The three are PNG-suite pictures stored by the seeding in other codings (basn2c16, basn3p08).
			check(
				(await textOf(summary)) === '登録 3 件（うち似た画像あり 3 件）、既に登録済み 0 件、拒否 0 件、失敗 0 件',
				`the summary reads ${await textOf(summary)}`
			);
			// Reset empties the list and brings back the steps of a single picture.
			await d.getByRole('button', { name: 'リセット' }).click();
			await until(async () => (await textOf(d.locator('.progress .label'))) === '1. ファイルを選択', 'the single-picture steps');
			await page.keyboard.press('Escape');
			await dialogClosed(page, 'illust-registration-dialog');
			const total = await illustCount();
			check(total === before + 3, `the archive holds ${total}`);
		} finally {
			rmSync(folder, { recursive: true, force: true });
		}
	});

	await step('a pasted picture takes the single-picture steps, and the last tags are offered again', async () => {
		const bytes = testPng('ftbgn3p08.png').toString('base64');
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
		const newest = await newestIllusts();
		check(newest[0].tags?.map((tag) => tag.officialName).join() === 'テストキャラ', 'the pasted picture lacks the kept tag');
		// The picture is the PNG suite's cube, stored by the seeding in other codings: the notice
		// says so, and both are kept.
		const notice = await dialogOpen(page, 'similar-notice');
		await notice.getByRole('button', { name: '両方残す' }).click();
		await dialogClosed(page, 'similar-notice');
	});

	await step('cancel mid-way stops the pictures not yet sent; those under way end', async () => {
		const cores = (await (await fetch(`${baseURL}/api/status/`)).json()).cores;
		// Two more pictures than the server encodes at once, none registered before, so some
		// are still waiting when the cancel comes, however many cores the machine has.
		const names = Array.from({ length: cores + 2 }, (_, i) => `cancel-${i}.png`);
		const before = await illustCount();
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
			const after = await illustCount();
			check(after === before + sent, `the archive holds ${after}, expected ${before + sent}`);
			await page.keyboard.press('Escape');
			await dialogClosed(page, 'illust-registration-dialog');
		} finally {
			release();
			await page.unroute('**/api/illusts/register');
		}
	});
}
