// The search bar, the tag suggestions and the tag table's filter and order.
import { baseURL, makePng } from '../harness.js';
import { illustCount, registerPicture, registerSearchArchive, registerTag, registerTestPictures } from '../seed.js';
import { check, shot, textOf, until } from '../steps.js';

export const name = 'search';

export async function run({ page, step }) {
	// 25 untagged pictures; テストキャラ on one more; 作品A > キャラB and 作者C on three more.
	await registerTestPictures();
	const testChara = await registerTag('テストキャラ', 'character');
	await registerPicture(makePng(800, 600, 3), { tags: [testChara] });
	const { 作品A: A, キャラB: B, 作者C: C } = await registerSearchArchive();

	await step('searching: tags picked in the bar and on cards, exclusions struck through, the address round trip', async () => {
		const cards = page.getByTestId('illust-card');
		const bar = page.getByRole('search', { name: 'イラストを検索' });
		const chips = bar.getByTestId('search-chips');
		const atAddress = (query, cardCount) =>
			until(
				async () => page.url() === `${baseURL}/?${query}` && (await cards.count()) === cardCount,
				`the address ?${query} with ${cardCount} cards (is ${page.url()})`
			);

		await page.goto(`${baseURL}/?page=1`);
		await bar.getByRole('textbox', { name: '検索するタグ' }).fill('作者');
		await bar.locator('.results').getByRole('button', { name: '作者C' }).click();
		await atAddress(`tag=${C}&page=1`, 2);
		await until(async () => (await textOf(page.locator('h1'))) === '検索結果', 'the search heading');
		check((await textOf(chips)) === '作者C', 'the bar shows the required tag');

		// A card's chip adds its tag to the search shown.
		await cards.getByRole('link', { name: 'キャラB' }).click();
		await atAddress(`tag=${C}&tag=${B}&page=1`, 1);
		await page.reload();
		await atAddress(`tag=${C}&tag=${B}&page=1`, 1);
		await until(async () => (await textOf(chips)).replace(/\s+/g, ' ') === '作者C キャラB', 'both chips after a reload');

		// Shift+click excludes it instead; the excluded chip is struck through by a line in the tag's colour.
		await chips.getByRole('button', { name: 'キャラBを外す' }).click();
		await atAddress(`tag=${C}&page=1`, 2);
		await cards.getByRole('link', { name: 'キャラB' }).click({ modifiers: ['Shift'] });
		await atAddress(`tag=${C}&not=${B}&page=1`, 1);
		const struck = await chips.locator('.excluded').evaluate((el) => {
			const style = getComputedStyle(el.querySelector('.text'));
			return { line: style.textDecorationLine, lineColor: style.textDecorationColor, color: style.color };
		});
		check(struck.line.includes('line-through'), `the excluded chip is not struck through: ${JSON.stringify(struck)}`);
		check(struck.lineColor === 'rgb(23, 201, 100)', `the excluded chip's line is not in the character colour: ${struck.lineColor}`);
		// Its text stays the light text of every chip, readable whatever the type's colour.
		check(struck.color === 'rgb(236, 237, 238)', `the excluded chip's text is ${struck.color}`);
		await shot(page, '20-search-excluded');
		await page.goBack();
		await atAddress(`tag=${C}&page=1`, 2);
		await page.goForward();
		await atAddress(`tag=${C}&not=${B}&page=1`, 1);

		// Descendants: the work alone has one illustration; with its character, two.
		await page.goto(`${baseURL}/?tag=${A}&page=1`);
		await atAddress(`tag=${A}&page=1`, 1);
		await bar.getByRole('switch', { name: '子タグを含む' }).check();
		await atAddress(`tag=${A}&sub=1&page=1`, 2);
		// ... and excluding the work with its descendants leaves only 作者C's own illustration.
		await page.goto(`${baseURL}/?tag=${C}&not=${A}&sub=1&page=1`);
		await atAddress(`tag=${C}&not=${A}&sub=1&page=1`, 1);
		check(await bar.getByRole('switch', { name: '子タグを含む' }).isChecked(), 'the switch follows the address');

		// Source text, "_" matched as itself.
		await page.getByRole('button', { name: '検索をクリア' }).click();
		await until(() => page.url() === `${baseURL}/?page=1`, 'the cleared address');
		const source = bar.getByRole('textbox', { name: '元URL' });
		await source.fill('x_1');
		await source.press('Enter');
		await atAddress('source=x_1&page=1', 1);

		// Untagged: the illustrations registered without tags, ten to a page.
		await page.goto(`${baseURL}/?page=1`);
		await bar.getByRole('checkbox', { name: 'タグなし' }).check();
		// The address changes before the new list arrives, and the latest page also has ten
		// cards: wait for the cards to be the untagged ones.
		await atAddress('untagged=1&page=1', 10);
		await until(async () => (await cards.locator('.chips').count()) === 0, 'an untagged search listing only untagged cards');

		// The tag's own address still works, and the bar starts from its tag.
		await page.goto(`${baseURL}/?tagID=${C}&page=1`);
		await atAddress(`tagID=${C}&page=1`, 2);
		await until(async () => (await textOf(page.locator('h1'))) === '「作者C」の検索結果', 'the tag heading');
		check((await textOf(chips)) === '作者C', 'the bar starts from the tag of the address');
	});

	await step('tag suggestions show counts, prefix matches first; the tag table filters, sorts by count and leads to a child', async () => {
		await page.goto(`${baseURL}/?page=1`);
		const bar = page.getByRole('search', { name: 'イラストを検索' });
		const results = bar.locator('.results button');
		await bar.getByRole('textbox', { name: '検索するタグ' }).fill('キャラ');
		await until(async () => (await results.count()) === 2, 'two suggestions');
		const suggested = (await results.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
		check(suggested[0] === 'キャラB 1', `the prefix match with its count comes first: ${JSON.stringify(suggested)}`);
		check(suggested[1].startsWith('テストキャラ '), `then the other match: ${JSON.stringify(suggested)}`);

		await page.getByRole('link', { name: 'タグを管理' }).click();
		const rows = page.getByTestId('tag-row');
		await until(async () => (await rows.count()) === 4, 'four tag rows');
		await page.getByRole('textbox', { name: 'タグを絞り込む' }).fill('作品');
		await until(async () => (await rows.count()) === 1, 'the filtered row');
		const work = rows.first();
		check((await textOf(work.locator('td.name'))) === '作品A', 'the filter keeps the work');
		check((await textOf(work.locator('td.children'))).replace(/\s+/g, ' ') === '1個 キャラB', 'the child is named');
		await work.getByRole('button', { name: 'キャラB' }).click();
		await until(async () => (await rows.count()) === 4, 'the filter cleared');
		const marked = page.locator('tr.marked');
		await until(async () => (await marked.count()) === 1 && (await textOf(marked.locator('td.name'))) === 'キャラB', 'the child row marked');
		check(await marked.evaluate((el) => el === document.activeElement), 'the child row has the focus');

		await page.getByRole('combobox', { name: '並び順' }).selectOption('count');
		await until(async () => (await textOf(rows.first().locator('td.name'))) === '作者C', 'the tag with most illustrations first');
		const counted = (await rows.locator('td.count').allInnerTexts()).map(Number);
		check(counted.every((n, i) => i === 0 || counted[i - 1] >= n), `counts in order: ${counted}`);
		await shot(page, '21-tag-table-by-count');
	});

	// A search that finds nothing and a page past the last say so, each with its way out.
	await step('a search that finds nothing and a page past the last say so and lead back', async () => {
		const empty = page.getByTestId('gallery-empty');
		await page.goto(`${baseURL}/?source=${encodeURIComponent('どこにもない')}&page=1`);
		await until(async () => (await empty.getAttribute('data-kind')) === 'search', 'the empty search state');
		check((await textOf(empty)).startsWith('条件に合うイラストはありません'), `the empty search says ${await textOf(empty)}`);
		await shot(page, '22-search-empty');
		await empty.getByRole('button', { name: '検索をクリア' }).click();
		await until(async () => page.url() === `${baseURL}/?page=1` && (await page.getByTestId('illust-card').count()) === 10, 'the whole gallery again');

		const lastPage = Math.ceil((await illustCount()) / 10);
		await page.goto(`${baseURL}/?page=${lastPage + 5}`);
		await until(async () => (await empty.getAttribute('data-kind')) === 'past-end', 'the past-the-end state');
		await empty.getByRole('button', { name: `${lastPage} ページ目へ` }).click();
		await until(() => page.url() === `${baseURL}/?page=${lastPage}`, `the last page (is ${page.url()})`);
		check((await empty.count()) === 0, 'the last page still says it is empty');
		await page.goto(`${baseURL}/?page=1`);
	});

	// The search bar's keys and resets, and a search inside a book.
	await step('the search bar picks suggestions with the keys, clears its exclusion tick and searches inside a book', async () => {
		const bar = page.getByRole('search', { name: 'イラストを検索' });
		const field = bar.getByRole('textbox', { name: '検索するタグ' });
		const chips = bar.getByTestId('search-chips');
		const cards = page.getByTestId('illust-card');

		// ↓ moves the highlight to the second suggestion and Enter picks it.
		await page.goto(`${baseURL}/?page=1`);
		await field.fill('キャラ');
		await until(async () => (await bar.locator('.results button').count()) === 2, 'two suggestions');
		await field.press('ArrowDown');
		await until(async () => (await textOf(bar.locator('.results button[aria-current=true]'))).startsWith('テストキャラ'), 'the second highlighted');
		await field.press('Enter');
		await until(() => page.url() === `${baseURL}/?tag=${testChara}&page=1`, `the picked tag's search (is ${page.url()})`);
		check((await field.inputValue()) === '', 'picking by Enter leaves the text');

		// 検索をクリア also clears the exclusion tick: the next tag is a required one again.
		const exclude = bar.getByRole('checkbox', { name: '除外として追加' });
		await exclude.check();
		await bar.getByRole('button', { name: '検索をクリア' }).click();
		await until(() => page.url() === `${baseURL}/?page=1`, 'the cleared address');
		check(!(await exclude.isChecked()), '除外として追加 stays ticked after 検索をクリア');

		// A search from a book's gallery stays inside the book.
		check((await fetch(`${baseURL}/api/books/create`, { method: 'POST', body: JSON.stringify({ name: '検索ブック' }) })).ok, 'creating the book');
		const bookID = (await (await fetch(`${baseURL}/api/books/all`)).json()).find((b) => b.name === '検索ブック').bookID;
		const ofC = (await (await fetch(`${baseURL}/api/illusts/search/?tagID=${C}&page=1`)).json()).map((i) => i.illustID);
		const added = await fetch(`${baseURL}/api/books/update`, {
			method: 'PATCH',
			body: JSON.stringify({ bookID, name: '', addedIllusts: ofC, removedIllusts: [] })
		});
		check(added.ok && ofC.length === 2, `filling the book: ${added.status}, ${ofC.length} pictures`);
		await page.goto(`${baseURL}/?bookID=${bookID}&page=1`);
		await until(async () => (await cards.count()) === 2, 'the book with two cards');
		await field.fill('キャラB');
		await bar.locator('.results').getByRole('button', { name: 'キャラB' }).click();
		await until(
			async () => page.url() === `${baseURL}/?bookID=${bookID}&tag=${B}&page=1` && (await cards.count()) === 1,
			`the search inside the book (is ${page.url()})`
		);
		check((await textOf(page.locator('h1'))) === '検索ブック', 'the heading leaves the book');
		check((await textOf(chips)) === 'キャラB', 'the bar shows the tag');
		await bar.getByRole('button', { name: '検索をクリア' }).click();
		await until(async () => page.url() === `${baseURL}/?bookID=${bookID}&page=1` && (await cards.count()) === 2, 'the whole book again');
	});
}
