/**
 * The gallery search held in the address: `/?tag=…&tag=…&not=…&sub=1&untagged=1&source=…&page=2`.
 * The address is the only place the search lives, so reload, back, forward and bookmarks show it.
 */
export interface GallerySearch {
	/** Tags every listed illustration has. */
	tags: string[];
	/** Tags no listed illustration has. */
	notTags: string[];
	/** A tag also matches through its descendants (and excludes them). */
	sub: boolean;
	/** Only illustrations without any tag. */
	untagged: boolean;
	/** Text the source address contains. */
	source: string;
	/** The book searched in (its gallery's `bookID`); empty for the whole archive. */
	book: string;
}

export const emptySearch: GallerySearch = { tags: [], notTags: [], sub: false, untagged: false, source: '', book: '' };

function unique(values: string[]): string[] {
	return [...new Set(values.filter((v) => v !== ''))];
}

export function parseSearch(params: URLSearchParams): GallerySearch {
	return {
		tags: unique(params.getAll('tag')),
		notTags: unique(params.getAll('not')),
		sub: params.get('sub') === '1',
		untagged: params.get('untagged') === '1',
		source: params.get('source') ?? '',
		book: params.get('bookID') ?? ''
	};
}

/** True when the search narrows the list; the descendants switch or the book alone does not. */
export function isSearch(search: GallerySearch): boolean {
	return search.tags.length > 0 || search.notTags.length > 0 || search.untagged || search.source !== '';
}

/** The query parameters of a search, in a fixed order, without the page. */
export function searchParams(search: GallerySearch): [string, string][] {
	const params: [string, string][] = [];
	if (search.book !== '') params.push(['bookID', search.book]);
	for (const tag of search.tags) params.push(['tag', tag]);
	for (const tag of search.notTags) params.push(['not', tag]);
	if (search.sub) params.push(['sub', '1']);
	if (search.untagged) params.push(['untagged', '1']);
	if (search.source !== '') params.push(['source', search.source]);
	return params;
}

/** The gallery address of a search, on its first page unless told otherwise. */
export function searchAddress(search: GallerySearch, page = 1): string {
	const params = new URLSearchParams(searchParams(search));
	params.set('page', String(page));
	return `/?${params}`;
}

/**
 * The search a card's tag chip leads to from the address shown: the tag required (a click) or
 * excluded (with a modifier), added to the search shown, taken out of the other list. From a
 * tag's gallery (`tagID`) that tag stays required; from a book's gallery the search stays in the book.
 */
export function withTag(params: URLSearchParams, tagID: string, exclude: boolean): GallerySearch {
	const search = parseSearch(params);
	const tagIDQuery = params.get('tagID');
	const tags = tagIDQuery && !params.get('bookID') ? unique([tagIDQuery, ...search.tags]) : search.tags;
	const without = (list: string[]) => list.filter((id) => id !== tagID);
	return exclude
		? { ...search, tags: without(tags), notTags: unique([...search.notTags, tagID]) }
		: { ...search, tags: unique([...tags, tagID]), notTags: without(search.notTags) };
}
