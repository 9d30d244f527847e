// The tag dialog's parent search offers to create a parent that does not exist yet: a second tag
// dialog opens on top with the name filled in, the new tag becomes the parent, and what was typed
// in the first dialog stays.
import { baseURL } from '../harness.js';
import { check, dialogClosed, dialogOpen, shot, textOf, until } from '../steps.js';

export const name = 'parent-tag';

export async function run({ page, step }) {
	await page.goto(`${baseURL}/manage/tags`);

	await step('a parent made from the tag dialog\'s parent search is chosen, nothing typed lost', async () => {
		await page.getByRole('button', { name: 'タグを作成' }).click();
		const t = await dialogOpen(page, 'tag-registration-dialog');
		await t.locator('label', { hasText: 'その他' }).click();
		await t.getByRole('textbox', { name: '正式名称', exact: true }).fill('子になるタグ');
		await t.getByRole('textbox', { name: '別名（省略可）', exact: true }).fill('こども');
		await t.getByRole('button', { name: '次へ' }).first().click();
		await t.getByRole('textbox', { name: '親タグを検索', exact: true }).fill('あとから親');
		const offer = t.getByRole('button', { name: '「あとから親」を新しいタグとして作成' });
		await until(async () => (await offer.count()) === 1, 'the offer to create the parent');
		await offer.click();

		const p = await dialogOpen(page, 'parent-tag-registration-dialog');
		const name = p.getByRole('textbox', { name: '正式名称', exact: true });
		check((await name.inputValue()) === 'あとから親', `the parent's name is filled with ${await name.inputValue()}`);
		await shot(page, '35-parent-tag-created-from-tag-dialog');
		await p.locator('label', { hasText: '作品' }).click();
		await p.getByRole('button', { name: '次へ' }).first().click();
		await p.getByRole('button', { name: '次へ' }).nth(1).click();
		await p.getByRole('button', { name: '登録する' }).click();
		await dialogClosed(page, 'parent-tag-registration-dialog');

		check((await t.getAttribute('aria-hidden')) === 'false', 'the first tag dialog closed with the second');
		check((await t.getByRole('textbox', { name: '正式名称', exact: true }).inputValue()) === '子になるタグ', 'the name typed was lost');
		check((await t.getByRole('textbox', { name: '別名（省略可）', exact: true }).inputValue()) === 'こども', 'the aliases typed were lost');
		await until(async () => (await textOf(t.locator('.chips'))) === 'あとから親', 'the new tag chosen as the parent');
		await t.getByRole('button', { name: '登録する' }).click();
		await dialogClosed(page, 'tag-registration-dialog');
		const found = await (await fetch(`${baseURL}/api/tags/search/?query=${encodeURIComponent('子になるタグ')}`)).json();
		const child = found.find((tag) => tag.officialName === '子になるタグ');
		check(child?.parent?.officialName === 'あとから親', `the tag's parent is ${JSON.stringify(child?.parent)}`);
	});
}
