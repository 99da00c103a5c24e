// The interface is a static single-page app served from the executable:
// no server rendering and no prerendered pages, index.html boots every route.
export const ssr = false;
export const prerender = false;
