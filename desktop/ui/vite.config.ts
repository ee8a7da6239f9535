import { readFileSync } from 'node:fs';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The splash logo is part of the page document itself, so it shows before any other file has arrived.
function splashLogo(): Plugin {
  const uri = () =>
    'data:image/png;base64,' + readFileSync(new URL('./src/assets/logo-white.png', import.meta.url)).toString('base64');
  return {
    name: 'tovix-splash-logo',
    transformIndexHtml: (html) => html.replace('%TOVIX_SPLASH_LOGO%', uri()),
  };
}

// The first view's code is asked for by main.tsx only after the page's settings are laid into local storage; named
// in the document, the browser fetches it (and what it imports, and its styles, which must not hold up the splash's
// paint) while the document still parses.
function preloadFirstView(): Plugin {
  return {
    name: 'tovix-preload-first-view',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return html;
        const start = Object.values(bundle).find(
          (out) => out.type === 'chunk' && out.facadeModuleId?.endsWith('/src/boot/start.tsx'),
        );
        if (!start || start.type !== 'chunk') return html;
        const scripts = new Set<string>();
        const styles = new Set<string>();
        const visit = (fileName: string) => {
          const chunk = bundle[fileName];
          if (!chunk || chunk.type !== 'chunk' || scripts.has(fileName)) return;
          scripts.add(fileName);
          for (const css of chunk.viteMetadata?.importedCss ?? []) styles.add(css);
          chunk.imports.forEach(visit);
        };
        visit(start.fileName);
        // In the CORS mode of the stylesheet link the bundle adds for the chunk, or the browser fetches the style
        // sheet a second time while the chunk waits for it.
        const links = [
          ...[...styles].map((file) => `<link rel="preload" as="style" crossorigin href="/${file}">`),
          ...[...scripts].map((file) => `<link rel="modulepreload" crossorigin href="/${file}">`),
        ];
        return html.replace('</head>', `  ${links.join('\n    ')}\n  </head>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), splashLogo(), preloadFirstView()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'chrome120',
    reportCompressedSize: false,
  },
});
