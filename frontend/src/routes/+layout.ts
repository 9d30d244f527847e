// The client runs entirely in the browser: the server only hands out the built files.
export const ssr = false;
export const prerender = false;
