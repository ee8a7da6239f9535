// Cache keys of template pictures: safe file-name characters only, each part cut to 80 characters.

const part = (value: string | null | undefined) => (value ? value.replace(/[^A-Za-z0-9_.-]/g, '_').slice(0, 80) : 'na');

export const templateCoverKey = (slug: string, updatedAt: string | null | undefined) =>
  `template-${part(slug)}-${part(updatedAt)}-cover`;
