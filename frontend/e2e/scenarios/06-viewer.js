// The viewer: opened from a card or a link, stepped through with the keys; the gallery's own page keys.
import { baseURL, sleep } from '../harness.js';
import { illustCount, newestIllusts, registerLargePictures, registerTestPictures } from '../seed.js';
import { check, imageLoaded, shot, textOf, until } from '../steps.js';

export const name = 'viewer';

export async function run({ page, step }) {
	// The newest two are large and have their sources; the 25 behind them are 32 px wide.
	await registerTestPictures();
	await registerLargePictures();

	await step('the viewer opens a card, steps with the arrow keys and closes with Escape and Back', async () => {
		const cards = page.getByTestId('illust-card');
		await page.goto(`${baseURL}/?page=1`);
		await until(async () => (await cards.count()) === 10, 'ten cards on page 1');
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
	});

	await step('on the gallery the arrow keys and PageUp/PageDown turn the page', async () => {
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
	});

	// A link to a picture in the viewer opens it wherever it is now, says where it is in the list,
	// and shows a small picture at twice its size with sharp pixels.
	await step('a link to a picture opens it on the page it is on now, with its place in the list and at most twice its size', async () => {
		const viewer = page.getByTestId('illust-viewer');
		const total = await illustCount();
		const third = (await newestIllusts(3)).map((i) => i.illustID);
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
	});
}
