// Mistakes only, not a house style. The sheet is ordered by component, so a
// later component's plain selector may follow an earlier one's more specific
// selector of the same class; that ordering is intended.
export default {
  extends: ['stylelint-config-recommended'],
  rules: {
    'no-descending-specificity': null,
  },
};
