import { describe, expect, it } from 'vitest';
import { collectImages, filesUnder, isImportableImage, type DroppedEntry, skippedNote } from './import-files';

describe('isImportableImage', () => {
	it.each([
		['a.png', 'image/png', true],
		['a.jpg', 'image/jpeg', true],
		['a.webp', 'image/webp', true],
		['a.gif', 'image/gif', false],
		['notes.txt', 'text/plain', false],
		['a.png', 'text/plain', false], // the type the system gives wins over the name
		['Photo.JPEG', '', true], // no type given: the name decides
		['a.webp', '', true],
		['Thumbs.db', '', false],
		['.DS_Store', '', false]
	])('%s of type %j: %s', (name, type, expected) => {
		expect(isImportableImage({ name, type })).toBe(expected);
	});
});

describe('collectImages', () => {
	it('keeps the pictures in the order of their names, numbers read as numbers, and names the rest', () => {
		const files = ['p10.png', 'notes.txt', 'p2.png', 'p1.jpg', 'anim.gif'].map((name) => new File(['x'], name, { type: '' }));
		const { images, skipped } = collectImages(files);
		expect(images.map((f) => f.name)).toEqual(['p1.jpg', 'p2.png', 'p10.png']);
		expect(skipped).toEqual(['notes.txt', 'anim.gif']);
	});
});

describe('skippedNote', () => {
	it('names the files left out, up to five, and counts the rest', () => {
		expect(skippedNote(['anim.gif'])).toBe('PNG・JPEG・WebP 以外のファイル 1 件を除外しました：anim.gif');
		const many = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((n) => `${n}.txt`);
		expect(skippedNote(many)).toBe('PNG・JPEG・WebP 以外のファイル 7 件を除外しました：a.txt、b.txt、c.txt、d.txt、e.txt ほか 2 件');
	});
});

/** A dropped folder as the browser hands it out: entries in batches of `batch`. */
function folder(path: string, children: DroppedEntry[], batch = 2): DroppedEntry {
	return {
		isFile: false,
		isDirectory: true,
		name: path.split('/').pop()!,
		fullPath: path,
		createReader() {
			let next = 0;
			return {
				readEntries(success) {
					const part = children.slice(next, next + batch);
					next += batch;
					setTimeout(() => success(part));
				}
			};
		}
	};
}

function file(path: string): DroppedEntry {
	const name = path.split('/').pop()!;
	return {
		isFile: true,
		isDirectory: false,
		name,
		fullPath: path,
		file(success) {
			setTimeout(() => success(new File(['x'], name)));
		}
	};
}

describe('filesUnder', () => {
	it('walks sub-folders through every batch and keeps each file’s path inside the drop', async () => {
		const dropped = folder('/art', [
			file('/art/a.png'),
			folder('/art/sub', [file('/art/sub/b.png'), folder('/art/sub/deeper', [file('/art/sub/deeper/c.webp')]), file('/art/sub/readme.txt')]),
			file('/art/d.jpg'),
			folder('/art/empty', [])
		]);
		const files = await filesUnder(dropped);
		expect(files.map((f) => f.webkitRelativePath)).toEqual(['art/a.png', 'art/sub/b.png', 'art/sub/deeper/c.webp', 'art/sub/readme.txt', 'art/d.jpg']);
		const { images, skipped } = collectImages(files);
		expect(images).toHaveLength(4);
		expect(skipped).toEqual(['art/sub/readme.txt']);
	});

	it('a single dropped file keeps its plain name', async () => {
		const [only] = await filesUnder(file('/a.png'));
		expect(only.name).toBe('a.png');
		expect(Object.hasOwn(only, 'webkitRelativePath')).toBe(false);
	});
});
