// One picture registered through the dialog, found by its tag, edited, listed from the cache and deleted.
import { join } from 'node:path';
import { baseURL, sleep, testdataDir } from '../harness.js';
import { registerTag } from '../seed.js';
import { check, dialogClosed, dialogOpen, imageLoaded, shot, textOf, until } from '../steps.js';

const pngPath = join(testdataDir, 'png', 'basn2c08.png');

export const name = 'registration';

export async function run({ page, step }) {
	const workTagID = await registerTag('テスト作品', 'work', { aliases: ['さくひん', 'work-a'] });
	const charaTagID = await registerTag('テストキャラ', 'character', { parentTagID: workTagID });
	await page.goto(`${baseURL}/?page=1`);

	await step('registering a PNG with a tag shows its card and image', async () => {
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
		await shot(page, '05-gallery-one-card');
	});

	await step('registering the same file again says it is already registered', async () => {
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
	});

	await step('a tag chip filters the gallery by that tag', async () => {
		const counts = [];
		const recordCount = (request) => {
			if (request.url().includes('/api/illusts/count')) counts.push(new URL(request.url()).search);
		};
		page.on('request', recordCount);
		await page.getByTestId('illust-card').getByRole('link', { name: 'テストキャラ' }).click();
		await until(
			() => page.url() === `${baseURL}/?tagID=${charaTagID}&page=1`,
			`the tag address (is ${page.url()})`
		);
		await until(async () => (await textOf(page.locator('h1'))) === '「テストキャラ」の検索結果', 'the tag heading');
		await until(async () => (await page.getByTestId('illust-card').count()) === 1, 'the tagged card');
		await sleep(500);
		page.off('request', recordCount);
		// Once for the one list shown, and with the tag's filter.
		check(counts.join(' ') === `?tagID=${charaTagID}`, `the count was asked for as ${JSON.stringify(counts)}`);
	});

	await step("editing an illustration's tags", async () => {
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
	});

	await step('reloading "/books" and "/manage/tags" shows those pages', async () => {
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
		await until(async () => (await page.getByTestId('tag-row').count()) === 2, 'the two tag rows');
		// A damaged cached list is passed over: the gallery still loads from the server.
		await page.evaluate(() => localStorage.setItem('cache', '{"illusts": [1,'));
		await page.goto(`${baseURL}/?page=1`);
		await until(async () => (await page.getByTestId('illust-card').count()) === 1, 'the card after a damaged cache');
	});

	await step('after a reload the last list shows before the server answers, then deleting the illustration', async () => {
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
	});
}
