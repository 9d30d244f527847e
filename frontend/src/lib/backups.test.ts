import { describe, expect, it } from 'vitest';
import {
	backupFailureText,
	destinationFailureText,
	findingLine,
	formatSize,
	kindLabel,
	phaseLabel,
	progressPercent,
	reportLines,
	scrubSummary,
	type ScrubReport
} from './backups';

describe('backup page texts', () => {
	it.each([
		[0, '0 B'],
		[1023, '1023 B'],
		[1536, '1.5 KB'],
		[5 * 1024 * 1024, '5.0 MB'],
		[3 * 1024 ** 3, '3.0 GB']
	])('formatSize(%d) is %s', (bytes, text) => {
		expect(formatSize(bytes)).toBe(text);
	});

	it('labels kinds and phases, passing unknown kinds through', () => {
		expect(kindLabel('daily')).toBe('毎日');
		expect(kindLabel('before-restore')).toBe('復元前');
		expect(kindLabel('future')).toBe('future');
		expect(phaseLabel('images')).toBe('画像を保存中');
		expect(phaseLabel('')).toBe('準備中');
	});

	it('percent stays 0 until the total is known and never passes 100', () => {
		const p = { running: true, kind: 'manual', phase: 'database', done: 5, total: 0 };
		expect(progressPercent(p)).toBe(0);
		expect(progressPercent({ ...p, total: 8 })).toBe(63);
		expect(progressPercent({ ...p, done: 9, total: 8 })).toBe(100);
	});

	it('names a refused .zip as the thing refused', () => {
		expect(backupFailureText('"InvalidExport: the .zip is incomplete or is not a .zip."', 'zip')).toBe(
			'このZIPはインポートできません: the .zip is incomplete or is not a .zip.'
		);
		expect(backupFailureText('"PayloadTooLarge: Request body is too large."', 'zip')).toBe('ファイルが大きすぎます。');
	});

	it.each([
		['"BackupInProgress: Another backup is running."', '別のバックアップを作成中です。'],
		['"TransferInProgress: Another export or import is running."', '別のエクスポートまたはインポートを実行中です。'],
		['"InvalidExport: archive.json is too large."', 'このフォルダーはインポートできません: archive.json is too large.'],
		[
			'"InvalidExport: illustration \\"illC3\\": invalid identifier."',
			'このフォルダーはインポートできません: illustration "illC3": invalid identifier.'
		],
		['"InternalError: Failed to export the archive."', '不明なエラーが発生しました。']
	])('a refusal %s reads %s', (body, line) => {
		expect(backupFailureText(body)).toBe(line);
	});

	it('report lists counts, then what was skipped', () => {
		const lines = reportLines({
			tagsAdded: 1, tagsMerged: 2, tagsSkipped: 1, illustsAdded: 3, illustsMerged: 0,
			booksAdded: 0, booksMerged: 1, skipped: ['tag "x" (work): taken']
		});
		expect(lines).toEqual([
			'タグ: 追加 1・統合 2・スキップ 1',
			'イラスト: 追加 3・統合 0',
			'ブック: 追加 0・統合 1',
			'tag "x" (work): taken'
		]);
	});
});

describe('scrub texts', () => {
	it.each([
		[{ file: 'illusts/abc.webp', problem: 'missing', repairedFrom: '2026-12-16_14-40-34' }, 'イラスト abc の画像: 見つかりません — バックアップ「2026-12-16_14-40-34」から修復しました'],
		[{ file: 'thumbs/abc_640.webp', problem: 'changed', repairedFrom: 'original' }, 'イラスト abc のサムネイル（640px）: 内容が変わっています — 元の画像から作り直しました'],
		[{ file: 'illusts/abc.webp', problem: 'damaged', repairedFrom: '' }, 'イラスト abc の画像: 壊れています — 修復できません']
	])('finding %o reads as one line', (finding, line) => {
		expect(findingLine({ illustID: 'abc', ...finding })).toBe(line);
	});

	const report: ScrubReport = {
		startedAt: '2026-12-16T14:40:34+09:00',
		finishedAt: '2026-12-16T14:41:00+09:00',
		complete: true,
		illusts: 2,
		files: 4,
		bytes: 2048,
		repaired: 0,
		unrepaired: 0,
		findings: []
	};

	it('summary says whether anything was found and whether the scrub ended', () => {
		expect(scrubSummary(report)).toMatch(/: 4 件のファイル（2\.0 KB）に問題はありませんでした。$/);
		const found = {
			...report,
			complete: false,
			repaired: 1,
			unrepaired: 1,
			findings: [
				{ illustID: 'a', file: 'illusts/a.webp', problem: 'missing', repairedFrom: 'x' },
				{ illustID: 'b', file: 'illusts/b.webp', problem: 'changed', repairedFrom: '' }
			]
		};
		expect(scrubSummary(found)).toMatch(
			/: 4 件のファイルのうち 2 件に問題がありました（修復 1 件、修復できないもの 1 件）。点検は途中で中断されました。$/
		);
	});
});

describe('backup destination texts', () => {
	it.each([
		['InvalidDestination', 'The folder does not exist.', 'フォルダーが見つかりません。'],
		['InvalidDestination', 'something new', 'このフォルダーはバックアップ先にできません。'],
		['DestinationFull', 'The destination is full.', 'バックアップ先の空き容量が足りません。以前のバックアップはそのまま残っています。'],
		['BackupInProgress', 'Another backup is running.', undefined]
	])('%s "%s" reads as %s', (code, message, text) => {
		expect(destinationFailureText(code, message)).toBe(text);
	});
});
