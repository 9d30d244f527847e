// A phone with touch and the other touch widths.
import { baseURL, sleep } from '../harness.js';
import { makeBackup, registerSearchArchive, registerTestPictures } from '../seed.js';
import { check, dialogClosed, dialogOpen, drifts, shot, smallTargets, tagRow, textOf, until } from '../steps.js';

export const name = 'phone';

export const contextOptions = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };

export async function run({ page, context, step }) {
	await registerTestPictures();
	await registerSearchArchive();
	await makeBackup();

	// A phone (390×844, touch, pixel ratio 3) and the other touch widths: the folded menu, the tag
	// table as cards with a delete confirmation naming the tag, 44 px targets, no sideways drift,
	// and the viewer's swipes, its picture in the top 80 % and its touch hints.
	await step("on a phone with touch: the folded menu, the tag cards and their delete confirmation, 44 px targets, no drift, the viewer's swipes", async () => {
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
			// Beside the menu a tablet leaves the tag table less than its width: the row's
			// delete button must still be in view inside the table's frame, not scrolled off.
			await page.goto(`${baseURL}/manage/tags`);
			const row = tagRow(page, 'キャラB');
			await until(async () => (await row.count()) === 1, `the tag row at ${width} px`);
			const frame = await page.locator('.table-wrap').boundingBox();
			const remove = await row.getByRole('button', { name: '削除' }).boundingBox();
			check(remove.x + remove.width <= frame.x + frame.width + 1, `削除 is cut off at ${width} px: ${JSON.stringify(remove)} in ${JSON.stringify(frame)}`);
			check((await toggle.isVisible()) === width < 768, `the menu button at ${width} px`);
		}
		check(problems.length === 0, `page errors: ${problems.join('; ')}`);
	});
}
