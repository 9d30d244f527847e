import { sendJSON, sendWithProgress, type SendResult } from './api';
import { errorReplyText, parseErrorReply, unknownErrorMessage } from './errors';

/** One backup folder as the server lists it. */
export interface Backup {
	name: string;
	kind: 'manual' | 'daily' | 'before-restore' | string;
	createdAt: string;
	illusts: number;
	bytes: number;
}

/** Where a long piece of work stands. */
export interface WorkProgress {
	running: boolean;
	kind: string;
	phase: string;
	done: number;
	total: number;
}

export interface BackupList {
	backups: Backup[];
	keep: number;
	pendingRestore: string | null;
	progress: WorkProgress;
	/** Why the restore tried when the program last started failed. */
	restoreFailure: string | null;
}

export interface TransferStatus {
	exportDirectory: string;
	importDirectory: string;
	importFolders: string[];
	progress: WorkProgress;
}

export interface ExportInfo {
	name: string;
	path: string;
	tags: number;
	illusts: number;
	books: number;
}

export interface ImportReport {
	tagsAdded: number;
	tagsMerged: number;
	tagsSkipped: number;
	illustsAdded: number;
	illustsMerged: number;
	booksAdded: number;
	booksMerged: number;
	skipped: string[];
}

/** Backups on another drive: where, how many are kept, and whether one is made daily. */
export interface BackupDestination {
	path: string;
	keep: number;
	daily: boolean;
}

export interface DestinationStatus {
	destination: BackupDestination | null;
	available: boolean;
	backups: Backup[];
}

/** A stored file the scrub found missing or changed, and what became of it. */
export interface ScrubFinding {
	illustID: string;
	file: string;
	problem: 'missing' | 'changed' | 'damaged' | string;
	repairedFrom: string;
}

export interface ScrubReport {
	startedAt: string;
	finishedAt: string;
	complete: boolean;
	illusts: number;
	files: number;
	bytes: number;
	repaired: number;
	unrepaired: number;
	findings: ScrubFinding[];
}

export interface ScrubStatus {
	progress: WorkProgress;
	last: ScrubReport | null;
}

async function getJSON<T>(url: string): Promise<T> {
	const response = await fetch(url, { credentials: 'omit' });
	if (!response.ok) throw new Error(`HTTP ${response.status}: ${await response.text()}`);
	return (await response.json()) as T;
}

export const fetchBackups = () => getJSON<BackupList>('/api/backups/all/');
export const fetchTransferStatus = () => getJSON<TransferStatus>('/api/transfers/status/');
export const createBackup = (): Promise<SendResult> => sendJSON('POST', '/api/backups/create', {});
export const deleteBackup = (name: string) => sendJSON('DELETE', '/api/backups/delete', { name });
export const markRestore = (name: string) => sendJSON('POST', '/api/backups/restore', { name });
export const cancelRestore = () => sendJSON('POST', '/api/backups/cancel-restore', {});
export const saveKeep = (keep: number) => sendJSON('PATCH', '/api/backups/settings', { keep });
export const exportToFolder = () => sendJSON('POST', '/api/exports/create', {});
export const fetchDestination = () => getJSON<DestinationStatus>('/api/backups/destination/all/');
export const saveDestination = (destination: BackupDestination) =>
	sendJSON('PATCH', '/api/backups/destination/settings', destination);
export const backupToDestination = () => sendJSON('POST', '/api/backups/destination/create', {});
export const deleteDestinationBackup = (name: string) =>
	sendJSON('DELETE', '/api/backups/destination/delete', { name });
export const restoreFromDestination = (name: string) =>
	sendJSON('POST', '/api/backups/destination/restore', { name });
export const fetchScrubStatus = () => getJSON<ScrubStatus>('/api/scrub/status/');
export const startScrub = () => sendJSON('POST', '/api/scrub/run', {});
export const runImport = (folder: string) => sendJSON('POST', '/api/imports/run', { folder });
/** Uploads an export's .zip (as downloaded from this page) and imports it once it is in. */
export const importZip = (file: File, onUpload: (fraction: number) => void) =>
	sendWithProgress('POST', '/api/imports/zip', file, onUpload);

/** The line the page shows for a refused backup, export or import (of a folder, or of a .zip). */
export function backupFailureText(body: string, importSource: 'folder' | 'zip' = 'folder'): string {
	const text = errorReplyText(body);
	const { errorCode, message } = parseErrorReply(text);
	const destinationText = destinationFailureText(errorCode, message);
	if (destinationText) return destinationText;
	if (errorCode === 'ScrubInProgress') return 'ファイルの点検はすでに実行中です。';
	if (errorCode === 'BackupInProgress') return '別のバックアップを作成中です。';
	if (errorCode === 'TransferInProgress') return '別のエクスポートまたはインポートを実行中です。';
	if (errorCode === 'InvalidBackupKeep') return '残す数は1から365の間で指定してください。';
	// The import's reason names the record before a colon of its own (`illustration "x": ...`),
	// so the whole text after the code is shown, not only the part up to a second colon.
	if (errorCode === 'InvalidExport') {
		const subject = importSource === 'zip' ? 'このZIP' : 'このフォルダー';
		return `${subject}はインポートできません:${text.slice(text.indexOf(':') + 1)}`;
	}
	if (errorCode === 'PayloadTooLarge') return 'ファイルが大きすぎます。';
	return unknownErrorMessage;
}

const kindLabels: Record<string, string> = { manual: '手動', daily: '毎日', 'before-restore': '復元前' };

export function kindLabel(kind: string): string {
	return kindLabels[kind] ?? kind;
}

const phaseLabels: Record<string, string> = {
	database: 'データベースをコピー中',
	images: '画像を保存中',
	verify: '検証中',
	upload: 'ZIPを受信中',
	unpack: 'ZIPを展開中',
	check: 'エクスポートを確認中',
	tags: 'タグを処理中',
	illusts: 'イラストを処理中',
	books: 'ブックを処理中',
	files: 'ファイルを点検中'
};

export function phaseLabel(phase: string): string {
	return phaseLabels[phase] ?? '準備中';
}

/** 0 to 100; 0 while the total is not known yet. */
export function progressPercent(progress: WorkProgress): number {
	if (progress.total <= 0) return 0;
	return Math.min(100, Math.round((progress.done / progress.total) * 100));
}

/** "512 B", "1.5 KB", "12.3 MB", "2.0 GB": binary units, one decimal from KB on. */
export function formatSize(bytes: number): string {
	const units = ['KB', 'MB', 'GB', 'TB'];
	if (bytes < 1024) return `${bytes} B`;
	let value = bytes / 1024;
	let unit = 0;
	while (value >= 1024 && unit < units.length - 1) {
		value /= 1024;
		unit++;
	}
	return `${value.toFixed(1)} ${units[unit]}`;
}

/** "2026/12/16 14:40:34" in the browser's zone. */
export function formatDate(rfc3339: string): string {
	const date = new Date(rfc3339);
	if (Number.isNaN(date.getTime())) return rfc3339;
	const pad = (n: number) => String(n).padStart(2, '0');
	return `${date.getFullYear()}/${pad(date.getMonth() + 1)}/${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

/** The import's report as lines for the page. */
export function reportLines(report: ImportReport): string[] {
	const lines = [
		`タグ: 追加 ${report.tagsAdded}・統合 ${report.tagsMerged}・スキップ ${report.tagsSkipped}`,
		`イラスト: 追加 ${report.illustsAdded}・統合 ${report.illustsMerged}`,
		`ブック: 追加 ${report.booksAdded}・統合 ${report.booksMerged}`
	];
	return lines.concat(report.skipped ?? []);
}

const problemLabels: Record<string, string> = {
	missing: '見つかりません',
	changed: '内容が変わっています',
	damaged: '壊れています'
};

/** One finding of the scrub as a line for the page. */
export function findingLine(finding: ScrubFinding): string {
	const width = /_(\d+)\.webp$/.exec(finding.file);
	const what = finding.file.startsWith('thumbs/')
		? `イラスト ${finding.illustID} のサムネイル（${width ? width[1] : '?'}px）`
		: `イラスト ${finding.illustID} の画像`;
	const problem = problemLabels[finding.problem] ?? finding.problem;
	const outcome =
		finding.repairedFrom === ''
			? '修復できません'
			: finding.repairedFrom === 'original'
				? '元の画像から作り直しました'
				: `バックアップ「${finding.repairedFrom}」から修復しました`;
	return `${what}: ${problem} — ${outcome}`;
}

/** What the last scrub found, in one sentence. */
export function scrubSummary(report: ScrubReport): string {
	const when = `最後の点検（${formatDate(report.startedAt)}）`;
	const found =
		report.findings.length === 0
			? `${report.files} 件のファイル（${formatSize(report.bytes)}）に問題はありませんでした。`
			: `${report.files} 件のファイルのうち ${report.findings.length} 件に問題がありました（修復 ${report.repaired} 件、修復できないもの ${report.unrepaired} 件）。`;
	return `${when}: ${found}${report.complete ? '' : '点検は途中で中断されました。'}`;
}

const destinationRefusals: Record<string, string> = {
	'The folder must be given as a full path.': 'フォルダーはフルパスで指定してください。',
	'The folder does not exist.': 'フォルダーが見つかりません。',
	"The folder must be outside the archive's data folder.": 'データフォルダーの外にあるフォルダーを指定してください。'
};

/** The page's text for a refusal of the backup destination's endpoints, or undefined. */
export function destinationFailureText(errorCode: string, message: string): string | undefined {
	switch (errorCode) {
		case 'InvalidDestination':
			return destinationRefusals[message.trim()] ?? 'このフォルダーはバックアップ先にできません。';
		case 'NoDestination':
			return 'バックアップ先が設定されていません。';
		case 'DestinationUnavailable':
			return 'バックアップ先のフォルダーが見つかりません。ドライブが接続されているか確認してください。';
		case 'DestinationFull':
			return 'バックアップ先の空き容量が足りません。以前のバックアップはそのまま残っています。';
	}
	return undefined;
}
