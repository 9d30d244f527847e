// A book made, filled from a card's menu, opened, renamed and deleted.
import { baseURL } from '../harness.js';
import { registerPicture, testPng } from '../seed.js';
import { check, dialogClosed, dialogOpen, imageLoaded, shot, textOf, until } from '../steps.js';

export const name = 'books';

export async function run({ page, step }) {
	await registerPicture(testPng('basn2c08.png'));
	await page.goto(`${baseURL}/books`);

	await step('creating a book', async () => {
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
	});

	await step('adding the illustration to the book from the card menu', async () => {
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
	});

	await step('opening the book from the books page', async () => {
		await page.getByRole('link', { name: 'ブック一覧' }).click();
		await until(() => page.url() === `${baseURL}/books`, 'the books address');
		const card = page.getByTestId('book-card');
		await until(async () => (await card.count()) === 1, 'one book card');
		await until(async () => imageLoaded(card.locator('img')), 'the book thumbnail');
		const bookID = await card.getAttribute('data-book-id');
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
		await until(() => page.url() === `${baseURL}/?bookID=${bookID}&page=1`, `the book address (is ${page.url()})`);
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
	});

	await step('renaming the book', async () => {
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
	});

	await step('deleting the book', async () => {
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
	});

	// Every dialog has a close button a finger can press; it closes the dialog and keeps its form.
	await step('every dialog closes with its own close button', async () => {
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
	});
}
