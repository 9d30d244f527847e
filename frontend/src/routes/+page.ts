import { fetchGallery } from '$lib/gallery';
import { parsePageQuery } from '$lib/pagination';
import { isSearch, parseSearch } from '$lib/search';
import type { PageLoad } from './$types';

// "/" is written out as the index.html shell that the server embeds and serves for every
// client route.
export const prerender = true;

// Runs before the page is shown, and already when a link to it is pointed at, so the
// requests start as early as possible. The promises are handed on unawaited.
export const load: PageLoad = ({ url }) => {
	const query = parsePageQuery(url.searchParams);
	const needsPage = url.searchParams.get('page') !== String(query.pageCountQuery);
	const searching = isSearch(parseSearch(url.searchParams));
	return { query, searching, needsPage, gallery: needsPage ? undefined : fetchGallery(url.searchParams) };
};
