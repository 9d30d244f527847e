// An export downloaded as a .zip from the backup page and imported again from the same page, by
// choosing the file: what was deleted since comes back, and half a .zip is refused.
import { baseURL } from '../harness.js';
import { illustCount, newestIllusts, registerTestPictures } from '../seed.js';
import { check, shot, textOf, until } from '../steps.js';

export const name = 'zip-import';

export async function run({ page, step }) {
	await registerTestPictures();
	const reply = await fetch(`${baseURL}/api/exports/download`);
	check(reply.ok, `the download: ${reply.status}`);
	const zip = Buffer.from(await reply.arrayBuffer());
	const [deleted] = await newestIllusts();
	const removed = await fetch(`${baseURL}/api/illusts/delete`, { method: 'DELETE', body: JSON.stringify({ illustID: deleted.illustID }) });
	check(removed.ok && (await illustCount()) === 24, 'deleting one picture after the download');
	await page.goto(`${baseURL}/manage/backups`);
	await until(async () => (await textOf(page.locator('h1'))) === 'バックアップ', 'the backup heading');

	await step('a .zip export imported from the page', async () => {
		const chooser = page.getByTestId('import-zip');
		await chooser.setInputFiles({ name: 'vistrelle-export.zip', mimeType: 'application/zip', buffer: zip });
		const lines = page.getByTestId('transfer-message');
		await until(async () => (await lines.count()) > 1 && (await textOf(lines.first())) === 'インポートしました。', 'the import report');
		const report = (await lines.allInnerTexts()).join('\n');
		check(report.includes('イラスト: 追加 1・統合 24'), `the report says ${report}`);
		check((await illustCount()) === 25, 'the deleted picture is back');
		const image = await fetch(`${baseURL}/media/illusts/${deleted.illustID}.webp`);
		check(image.ok, `its image: ${image.status}`);
		await shot(page, '16c-zip-imported');
	});

	await step('half of the .zip is refused, naming the .zip, with nothing changed', async () => {
		const chooser = page.getByTestId('import-zip');
		await chooser.setInputFiles({ name: 'broken.zip', mimeType: 'application/zip', buffer: zip.subarray(0, Math.floor(zip.length / 2)) });
		const first = page.getByTestId('transfer-message').first();
		await until(async () => (await textOf(first)).startsWith('このZIPはインポートできません:'), 'the refusal of half a .zip');
		check((await textOf(first)).includes('incomplete'), `the refusal says ${await textOf(first)}`);
		check((await illustCount()) === 25, 'the refused .zip changed the archive');
	});
}
