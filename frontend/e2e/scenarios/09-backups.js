// Backups made, marked for restore, copied to another folder and checked; the archive exported.
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { baseURL } from '../harness.js';
import { registerTestPictures } from '../seed.js';
import { check, dialogClosed, dialogOpen, shot, textOf, until } from '../steps.js';

export const name = 'backups';

export async function run({ page, step }) {
	await registerTestPictures();
	await page.goto(`${baseURL}/?page=1`);

	await step('the backup page makes a verified backup, marks it for restore, and exports the archive', async () => {
		await page.getByRole('link', { name: 'バックアップ' }).click();
		await until(async () => (await textOf(page.locator('h1'))) === 'バックアップ', 'the backup heading');
		await until(async () => (await page.title()) === 'バックアップ / Vistrelle', 'the window title');
		await page.reload();
		await until(async () => (await textOf(page.locator('h1'))) === 'バックアップ', 'the heading after a reload');
		await page.getByRole('button', { name: '今すぐバックアップ' }).click();
		const rows = page.getByTestId('backup-row');
		await until(async () => (await rows.count()) === 1, 'the new backup row');
		check((await textOf(rows.first().locator('td').nth(1))) === '手動', 'the backup is listed as manual');
		check((await textOf(rows.first().locator('td').nth(2))) === '25', 'the backup holds the 25 illustrations');
		await until(async () => (await textOf(page.getByTestId('backup-message'))).startsWith('バックアップ「'), 'the success line');
		await shot(page, '16-backups');

		await rows.first().getByRole('button', { name: '復元' }).click();
		const d = await dialogOpen(page, 'confirm-dialog');
		await d.getByRole('button', { name: '復元を予約' }).click();
		await dialogClosed(page, 'confirm-dialog');
		await until(async () => (await page.getByTestId('pending-restore').count()) === 1, 'the restart notice');
		await page.getByRole('button', { name: '復元を取り消す' }).click();
		await until(async () => (await page.getByTestId('pending-restore').count()) === 0, 'the notice to go');

		await page.getByRole('button', { name: 'フォルダーにエクスポート' }).click();
		const lines = page.getByTestId('transfer-message');
		await until(async () => (await lines.count()) === 2, 'the export lines');
		check((await textOf(lines.first())).startsWith('エクスポートしました: /'), 'the export names its folder');
		check((await textOf(lines.nth(1))).includes('イラスト 25'), 'the export holds the 25 illustrations');
	});

	await step('the backup page backs up to another folder and checks every stored file', async () => {
		const drive = mkdtempSync(join(tmpdir(), 'vistrelle-drive-'));
		try {
			await page.getByLabel('バックアップ先のフォルダー').fill(drive);
			// Not daily: a new daily destination is due at once, and the job's backup there would race
			// the one this step makes.
			await page.getByLabel('毎日バックアップする').uncheck();
			await page.getByTestId('destination').getByRole('button', { name: '保存' }).click();
			await until(async () => (await textOf(page.getByTestId('destination-message'))) === 'バックアップ先を保存しました。', 'the saved line');
			await page.getByRole('button', { name: 'バックアップ先に今すぐバックアップ' }).click();
			const rows = page.getByTestId('destination-row');
			await until(async () => (await rows.count()) === 1, 'the backup on the other drive');
			check((await textOf(rows.first().locator('td').nth(2))) === '25', 'the backup on the other drive holds the 25 illustrations');
			check(readdirSync(join(drive, 'vistrelle-backups')).length === 1, 'no backup folder on the other drive');

			await page.getByRole('button', { name: '今すぐ点検' }).click();
			await until(async () => (await textOf(page.getByTestId('scrub-summary'))).includes('問題はありませんでした'), 'the scrub summary');
			await shot(page, '16b-backup-destination-and-scrub');
			await page.getByLabel('バックアップ先のフォルダー').fill('');
			await page.getByTestId('destination').getByRole('button', { name: '保存' }).click();
			await until(async () => (await textOf(page.getByTestId('destination-message'))) === 'バックアップ先の設定を解除しました。', 'the forgotten line');
		} finally {
			rmSync(drive, { recursive: true, force: true });
		}
	});
}
