// A new archive: the empty gallery says what to do, and the navigation works at every width.
import { baseURL } from '../harness.js';
import { check, dialogClosed, dialogOpen, shot, textOf, until } from '../steps.js';

export const name = 'first-start';

export async function run({ page, step }) {
	await step('opening "/" shows the gallery at page=1', async () => {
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
	});

	await step('the navigation is whole and usable at every width from 360 px: beside the content from 768 px, behind one button below', async () => {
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
	});
}
