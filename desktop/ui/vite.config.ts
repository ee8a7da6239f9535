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

export default defineConfig({
  plugins: [react(), splashLogo()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'chrome120',
    reportCompressedSize: false,
  },
});
