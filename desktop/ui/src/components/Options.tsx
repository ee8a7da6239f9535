// The options of a select, each valued by what it chooses.

import type { ReactNode } from 'react';

/** One option a value, shown as its label (the value itself where no label is given). */
export function Options<V extends string | number>({
  values,
  label = String,
}: {
  values: readonly V[];
  label?: (value: V) => ReactNode;
}) {
  return values.map((value) => (
    <option key={value} value={value}>
      {label(value)}
    </option>
  ));
}

/** One option a named thing (a profile, a scene): it shows its name and is valued by its id. */
export function NamedOptions({ items }: { items: readonly { id: string; name: string }[] }) {
  return items.map((item) => (
    <option key={item.id} value={item.id}>
      {item.name}
    </option>
  ));
}
