// Settings fixed when the page is built: Vite's `VITE_` variables, which the build sets from its CMake cache, with
// the value a plain build carries. An address that is not http or https falls back to that value.

import { webLink } from './safeLinks';

/** The product's web site, where updates and the phone App are found. */
export const productWebsiteUrl: string = webLink(import.meta.env.VITE_TOVIX_WEBSITE_URL) ?? 'https://tovix.wexlo.com/';
