/** The picture types the archive stores; any other file is skipped. */
const imageTypes = new Set(['image/png', 'image/jpeg', 'image/webp']);
const imageExtensions = /\.(png|jpe?g|webp)$/i;

export const acceptedImageTypes = [...imageTypes].join(',');

/** A file the archive can take, known by its type or, when the system gives none, its name. */
export function isImportableImage(file: { name: string; type: string }): boolean {
	if (file.type !== '') return imageTypes.has(file.type);
	return imageExtensions.test(file.name);
}

export interface CollectedFiles {
	images: File[];
	/** The paths of the files left out because they are not pictures the archive takes. */
	skipped: string[];
}

/** Keeps the pictures, in the order of their paths, and names the rest. */
export function collectImages(files: Iterable<File>): CollectedFiles {
	const all = [...files];
	const images = all.filter(isImportableImage);
	images.sort((a, b) => pathOf(a).localeCompare(pathOf(b), undefined, { numeric: true }));
	return { images, skipped: all.filter((file) => !isImportableImage(file)).map(pathOf) };
}

/** How many names of left-out files the note shows before it only counts the rest. */
const namedSkips = 5;

/**
 * The note on files left out of an import, naming them (a GIF is a picture, but not one the
 * archive stores, so its name tells the person which file to convert).
 */
export function skippedNote(names: string[]): string {
	const shown = names.slice(0, namedSkips).join('、');
	const rest = names.length > namedSkips ? ` ほか ${names.length - namedSkips} 件` : '';
	return `PNG・JPEG・WebP 以外のファイル ${names.length} 件を除外しました：${shown}${rest}`;
}

function pathOf(file: File): string {
	return file.webkitRelativePath || file.name;
}

/** The parts of the browser's file-system entries that a dropped folder is walked with. */
export interface DroppedEntry {
	isFile: boolean;
	isDirectory: boolean;
	name: string;
	fullPath: string;
	file?: (success: (file: File) => void, failure?: (error: unknown) => void) => void;
	createReader?: () => {
		readEntries: (success: (entries: DroppedEntry[]) => void, failure?: (error: unknown) => void) => void;
	};
}

/** The files under a dropped entry, sub-folders included. */
export async function filesUnder(entry: DroppedEntry): Promise<File[]> {
	if (entry.isFile && entry.file) {
		const file = await new Promise<File>((resolve, reject) => entry.file!(resolve, reject));
		// The path inside the dropped folder, so the list shows where each picture came from.
		const path = entry.fullPath.replace(/^\//, '');
		if (path && path !== file.name && !file.webkitRelativePath) {
			Object.defineProperty(file, 'webkitRelativePath', { value: path });
		}
		return [file];
	}
	if (!entry.isDirectory || !entry.createReader) return [];
	const reader = entry.createReader();
	const files: File[] = [];
	// A reader hands out its entries in batches (100 in Chromium) until it gives an empty one.
	for (;;) {
		const batch = await new Promise<DroppedEntry[]>((resolve, reject) => reader.readEntries(resolve, reject));
		if (batch.length === 0) break;
		for (const child of batch) files.push(...(await filesUnder(child)));
	}
	return files;
}

/**
 * The files of a drop, folders walked. The entries must be taken while the drop event is being
 * handled: the browser empties the transfer afterwards.
 */
export function droppedFiles(transfer: DataTransfer): Promise<File[]> {
	const entries: DroppedEntry[] = [];
	const plain: File[] = [];
	for (const item of transfer.items) {
		if (item.kind !== 'file') continue;
		const entry = item.webkitGetAsEntry() as DroppedEntry | null;
		if (entry) {
			entries.push(entry);
		} else {
			const file = item.getAsFile();
			if (file) plain.push(file);
		}
	}
	return Promise.all(entries.map(filesUnder)).then((lists) => [...plain, ...lists.flat()]);
}

/** True while a drag carries files (not text or a link from the page). */
export function dragHasFiles(transfer: DataTransfer | null): boolean {
	return transfer?.types.includes('Files') ?? false;
}

/** Reads a file as a data URL: header of its type, comma, base64 of its bytes. */
export function readAsDataURL(file: Blob): Promise<string> {
	return new Promise((resolve, reject) => {
		const reader = new FileReader();
		reader.onload = () => resolve(String(reader.result ?? ''));
		reader.onerror = () => reject(reader.error);
		reader.readAsDataURL(file);
	});
}
