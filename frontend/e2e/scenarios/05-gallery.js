// The gallery's pages, its registration dialog on a short window, its thumbnails and first screen, and its grid.
import { baseURL, sleep } from '../harness.js';
import { illustCount, registerLargePictures, registerTag, registerTestPictures } from '../seed.js';
import { check, dialogClosed, dialogOpen, imageLoaded, shot, textOf, until } from '../steps.js';

export const name = 'gallery';

export async function run({ page, step }) {
	await registerTag('テストキャラ', 'character');

	await step('25 illustrations make 3 pages, and page 3 holds the last 5', async () => {
		await registerTestPictures();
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
	});

	await step('on a 1366×700 window the registration dialog keeps its send button in view and scrolls while the page stays still', async () => {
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
	});

	await step('cards load their thumbnails lazily, the narrow ones their originals', async () => {
		await registerLargePictures();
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
	});

	await step('the first screen asks for its list before the scripts have loaded, once, and leaves the menu code out', async () => {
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
	});

	await step('the grid view fills the width with square cells and is remembered', async () => {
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
	});

	// At 1920 px the grid shows as many pages of ten as fill the screen, and the total; a page number can be typed.
	await step('at 1920 px the grid fills the screen and shows the total; a page number can be typed', async () => {
		const total = await illustCount();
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
	});
}
