// Selection and bulk actions on 105 pictures found by a search (three more stay outside it): a
// Shift range, a Ctrl+click, Escape and Ctrl+A, the selection kept on the next page, every result
// of the search, tags added, undone and removed, a book, the viewer's X, and deletions confirmed,
// the count typed for more than 100.
import { baseURL, makePng } from '../harness.js';
import { illustCount, makeBackup, registerPicture, registerTag } from '../seed.js';
import { check, dialogClosed, dialogOpen, textOf, until, windowShot } from '../steps.js';

export const name = 'bulk';

const source = 'bulk-selection.example';
const matching = 105;
const outside = 3;
const tagName = '一括タグ';
const bookName = '一括ブック';

async function countBySource() {
	return Number(await (await fetch(`${baseURL}/api/illusts/query/count?source=${encodeURIComponent(source)}`)).text());
}

async function book() {
	return (await (await fetch(`${baseURL}/api/books/all/`)).json()).find((b) => b.name === bookName);
}

export async function run({ page, step }) {
	for (let i = 0; i < outside; i++) {
		await registerPicture(makePng(24, 18, 21_000 + i), { originalURL: `https://elsewhere.example/${i}` });
	}
	for (let i = 0; i < matching; i++) {
		await registerPicture(makePng(24, 18, 20_000 + i), { originalURL: `https://${source}/${i}`, what: `picture ${i}` });
	}
	const tagID = await registerTag(tagName, 'other');
	check((await fetch(`${baseURL}/api/books/create`, { method: 'POST', body: JSON.stringify({ name: bookName }) })).ok, 'making the book');
	await makeBackup();
	const tagCount = async () => Number(await (await fetch(`${baseURL}/api/illusts/count?tagID=${tagID}`)).text());

	const cards = page.getByTestId('illust-card');
	const count = page.getByTestId('selection-count');
	const bar = page.getByTestId('selection-bar');
	const report = page.getByTestId('bulk-report');
	const reads = (locator, text, what) => until(async () => (await locator.count()) > 0 && (await textOf(locator)).startsWith(text), what);
	await page.goto(`${baseURL}/?source=${source}&page=1`);
	await until(async () => (await cards.count()) === 10, 'ten cards of the search');
	const ids = await cards.evaluateAll((els) => els.map((el) => el.dataset.illustId));

	await step('a check, then Shift on the fifth card selects the range; Ctrl+click adds one', async () => {
		check((await bar.count()) === 0, 'the bar shows with nothing selected');
		await cards.nth(1).hover();
		await cards.nth(1).getByTestId('illust-check').click();
		await cards.nth(4).getByTestId('illust-check').click({ modifiers: ['Shift'] });
		await reads(count, '4 件を選択中', 'four selected by the range');
		const checked = await cards.evaluateAll((els) => els.map((el) => el.querySelector('[data-testid=illust-check]').getAttribute('aria-checked')));
		check(checked.join() === 'false,true,true,true,true,false,false,false,false,false', `the range checked ${checked}`);
		// Ctrl+click on a picture selects it instead of opening the viewer.
		await cards.nth(7).getByRole('button', { name: '拡大して見る' }).click({ modifiers: ['Control'] });
		await reads(count, '5 件を選択中', 'a Ctrl+click adds a card');
		check((await page.getByTestId('illust-viewer').count()) === 0, 'a Ctrl+click opened the viewer');
		await windowShot(page, '50-selection-bar');
	});

	await step('Escape clears, Ctrl+A selects the page, the next page keeps it and adds its own', async () => {
		await page.keyboard.press('Escape');
		await until(async () => (await bar.count()) === 0, 'Escape to clear the selection');
		await page.locator('body').click({ position: { x: 5, y: 5 } });
		await page.keyboard.press('Control+a');
		await reads(count, '10 件を選択中', 'Ctrl+A to select the page');
		await page.getByRole('button', { name: 'Next' }).click();
		await until(async () => page.url().includes('page=2') && (await cards.first().getAttribute('data-illust-id')) !== ids[0], 'the second page');
		await reads(count, '10 件を選択中', 'the selection kept on the next page');
		await bar.getByRole('button', { name: 'このページをすべて選択' }).click();
		await reads(count, '20 件を選択中', 'the second page added');
	});

	await step('every result of the search, none of them loaded', async () => {
		await bar.getByRole('button', { name: `検索結果のすべて (${matching} 件) を選択` }).click();
		await reads(count, `${matching} 件を選択中`, 'every result selected');
	});

	const tagDialog = async (button) => {
		await bar.getByRole('button', { name: button, exact: true }).click();
		const d = await dialogOpen(page, 'bulk-tag-dialog');
		await d.getByRole('textbox').first().fill(tagName);
		await d.getByRole('button', { name: new RegExp(tagName) }).first().click();
		await d.getByRole('button', { name: button, exact: true }).last().click();
		await dialogClosed(page, 'bulk-tag-dialog');
	};

	await step('tags added to every result, undone, added again and removed', async () => {
		await tagDialog('タグを追加');
		await reads(report, `${matching} 件にタグを追加しました`, 'the report of the tags added');
		check((await tagCount()) === matching, `the tag has ${await tagCount()}`);
		await report.getByRole('button', { name: '元に戻す' }).click();
		await reads(report, `${matching} 件を元に戻しました`, 'the undo report');
		check((await tagCount()) === 0, `after undo the tag has ${await tagCount()}`);
		await tagDialog('タグを追加');
		await reads(report, `${matching} 件にタグを追加しました`, 'the tags added again');
		await tagDialog('タグを外す');
		await reads(report, `${matching} 件からタグを外しました`, 'the report of the tags removed');
		check((await tagCount()) === 0, `after removal the tag has ${await tagCount()}`);
	});

	await step('every result added to a book', async () => {
		await bar.getByRole('button', { name: 'ブックに追加' }).click();
		const d = await dialogOpen(page, 'bulk-book-dialog');
		await d.getByRole('button', { name: bookName }).click();
		await dialogClosed(page, 'bulk-book-dialog');
		await reads(report, `${matching} 件をブックに追加しました`, 'the report of the book');
		check((await book()).illusts?.length === matching, `the book holds ${(await book()).illusts?.length}`);
	});

	await step("the viewer's X selects the picture shown", async () => {
		await bar.getByRole('button', { name: '選択を解除' }).click();
		await until(async () => (await count.count()) === 0, 'the selection cleared');
		await cards.first().getByRole('button', { name: '拡大して見る' }).click();
		const viewer = page.getByTestId('illust-viewer');
		await until(async () => (await viewer.count()) === 1, 'the viewer');
		await page.keyboard.press('x');
		await until(async () => (await viewer.getByTestId('viewer-select').getAttribute('aria-checked')) === 'true', 'X to select the picture');
		await page.keyboard.press('ArrowRight');
		await page.keyboard.press('x');
		await page.keyboard.press('Escape');
		await until(async () => (await viewer.count()) === 0, 'the viewer to close');
		await reads(count, '2 件を選択中', 'two selected from the viewer');
	});

	await step('two deleted after a confirmation that says it cannot be undone', async () => {
		await bar.getByRole('button', { name: '削除', exact: true }).click();
		const confirm = await dialogOpen(page, 'confirm-dialog');
		await until(async () => (await textOf(confirm)).includes('選択した 2 件のイラストを削除します。削除は元に戻せません。'), 'the confirmation of two');
		check(/最新のバックアップは .+ のものです。/.test(await textOf(confirm)), `the latest backup is not named: ${await textOf(confirm)}`);
		check((await confirm.getByTestId('confirm-typed').count()) === 0, 'two pictures ask for the count');
		await confirm.getByRole('button', { name: '削除する' }).click();
		await dialogClosed(page, 'confirm-dialog');
		await reads(report, '2 件を削除しました', 'the report of the deletion');
		check((await countBySource()) === matching - 2, `the search finds ${await countBySource()}`);
		check((await book()).illusts?.length === matching - 2, 'the book still holds the deleted pictures');
	});

	await step('every result deleted, over 100: the count must be typed', async () => {
		const rest = matching - 2;
		await cards.first().getByTestId('illust-check').click();
		await bar.getByRole('button', { name: `検索結果のすべて (${rest} 件) を選択` }).click();
		await reads(count, `${rest} 件を選択中`, 'every remaining result');
		await bar.getByRole('button', { name: '削除', exact: true }).click();
		const confirm = await dialogOpen(page, 'confirm-dialog');
		await until(async () => (await textOf(confirm)).includes(`選択した ${rest} 件のイラストを削除します。`), 'the confirmation of every result');
		const confirmButton = confirm.getByRole('button', { name: '削除する' });
		check(await confirmButton.isDisabled(), 'the deletion of more than 100 goes without the count');
		await confirm.getByTestId('confirm-typed').fill('10');
		check(await confirmButton.isDisabled(), 'a wrong count lets the deletion go');
		await confirm.getByTestId('confirm-typed').fill(String(rest));
		await windowShot(page, '51-delete-confirmation');
		await confirmButton.click();
		await dialogClosed(page, 'confirm-dialog');
		await reads(report, `${rest} 件を削除しました`, 'the report of the large deletion');
		check((await countBySource()) === 0, `the search still finds ${await countBySource()}`);
		check(((await book()).illusts ?? []).length === 0, 'the book keeps deleted pictures');
		check((await illustCount()) === outside, `the archive holds ${await illustCount()}, not the ${outside} outside the search`);
	});
}
