// Tags made through the dialogs, listed on the tag page, edited and deleted.
import { baseURL } from '../harness.js';
import { check, dialogClosed, dialogOpen, shot, tagRow, textOf, until } from '../steps.js';

export const name = 'tags';

export async function run({ page, step }) {
	await page.goto(`${baseURL}/?page=1`);

	await step('creating a "work" tag with two aliases', async () => {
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
	});

	await step('creating a "character" tag whose parent is the work tag', async () => {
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
	});

	await step('the tag management page lists both tags with their counts', async () => {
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
		await shot(page, '03-tag-management');
	});

	await step('the tag edit dialog offers neither the tag itself nor its child as parent', async () => {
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
	});

	await step('deleting a parent tag frees its child, which can then be edited', async () => {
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
	});
}
