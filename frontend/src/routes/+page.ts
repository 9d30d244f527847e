// "/" is written out as the index.html shell that the server embeds and serves for every
// client route.
export const prerender = true;
