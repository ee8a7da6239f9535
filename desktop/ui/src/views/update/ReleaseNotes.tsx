// The release notes of an update, from Markdown: no raw HTML, no images, and links that open only through the
// URL opener, never in the page itself.

import type { MouseEvent, ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import { openUrl } from '../../bridge';
import { noteElements, openableUrl } from './releaseNotes';
import { logFailure } from '../../common/failures';

function NoteLink({ href, children }: { href?: string; children?: ReactNode }) {
  const target = openableUrl(href);
  const open = (event: MouseEvent) => {
    event.preventDefault();
    if (target) void openUrl(target).catch(logFailure('[link] opening a release-notes link'));
  };
  const block = (event: MouseEvent) => event.preventDefault();
  return (
    <a
      href={target ?? undefined}
      onClick={open}
      onAuxClick={block}
      style={{ color: 'var(--accent)', cursor: target ? 'pointer' : 'default' }}
    >
      {children}
    </a>
  );
}

const components: Components = {
  a: ({ href, children }) => <NoteLink href={href}>{children}</NoteLink>,
  p: ({ children }) => <p style={{ margin: '0 0 6px' }}>{children}</p>,
  ul: ({ children }) => <ul style={{ margin: '0 0 6px', paddingLeft: 18 }}>{children}</ul>,
  ol: ({ children }) => <ol style={{ margin: '0 0 6px', paddingLeft: 18 }}>{children}</ol>,
  li: ({ children }) => <li style={{ margin: '2px 0' }}>{children}</li>,
  code: ({ children }) => (
    <code
      style={{
        fontFamily: 'var(--mono)',
        fontSize: '0.92em',
        background: 'var(--surface-2)',
        padding: '0 3px',
        borderRadius: 3,
      }}
    >
      {children}
    </code>
  ),
};

export function ReleaseNotes({ markdown }: { markdown: string }) {
  return (
    <div data-testid="release-notes" style={{ fontSize: 12.5, lineHeight: 1.5, color: 'var(--ink-1)' }}>
      <Markdown
        skipHtml
        allowedElements={noteElements}
        unwrapDisallowed
        urlTransform={(url) => openableUrl(url) ?? ''}
        components={components}
      >
        {markdown}
      </Markdown>
    </div>
  );
}
